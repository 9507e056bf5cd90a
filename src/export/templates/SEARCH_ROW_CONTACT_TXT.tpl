<%
local width = 0
for _, f in ipairs(fields_filled) do width = math.max(width, utf8.len(f[1]) or #f[1]) end
%>
%if count == 1 and result_count > 1:
-------------------------------------------------------------------------------
%endif

{{ result_count }}. {{! pattern_replace(contact.name) }}
%for _, f in ipairs(fields_filled):
  {{ string.rep(" ", width - (utf8.len(f[1]) or #f[1])) .. f[1] }}: {{! f[2] }}
%endfor
