<%
local heading = author
if chat.type == 2 or chat.type == 4 then
    heading = heading .. " in " .. chat.title_long_lc
elseif chat.type == 1 and from_account then
    heading = heading .. " to " .. chat.title
end
%>
{{ format_local(m.timestamp, "%d.%m.%Y %H:%M") }} {{ heading }}: {{ body }}
