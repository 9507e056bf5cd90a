<%
local width = 0
for _, col in ipairs(table.columns) do width = math.max(width, (utf8.len(col) or #col) + 1) end
%>

Match #{{ count }} in {{ table.name }}:
%for i, col in ipairs(table.columns):
{{ string.rep(" ", width - (utf8.len(col) or #col) - 1) .. col }}: {{! pattern_replace(cell_text(row, i)) }}
%endfor
