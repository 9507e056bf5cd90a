<%
local previous_day = nil
%>
%for m in messages:
<%
local stamp = m.timestamp or 0
local day = format_local(stamp, "%Y-%m-%d")
local author = db.get_author_name(m)
local text = parser.parse(m, nil, {format="text", wrap=true}) or ""
%>
%if day ~= previous_day:
<% previous_day = day %>

{{ locale_day_date(stamp) }}
{{ string.rep("-", 40) }}

%endif
%if m.type == 60:
{{ format_local(stamp, "%H:%M") }}
{{ author }} {{ text }}
%else:
{{ format_local(stamp, "%H:%M") }} {{ author }}:
{{ text }}
%endif

%endfor
