<%
local function present(v) return v ~= nil and v ~= "" end
local created = chat.created_datetime
%>
History of Skype {{ chat.title_long_lc }}.
Showing {{ plural("message", message_count, {sep=true}) }}{{ (present(date1) and present(date2)) and (" from " .. date1 .. " to " .. date2) or "" }}.
Chat {{ created and ("created on " .. format_local(created, "%d.%m.%Y") .. ", ") or "" }}{{ plural("message", chat.message_count or 0, {sep=true}) }} in total.
Source: {{ db.filename }}.
Exported with {{ conf.Title }} on {{ format_local(now(), "%d.%m.%Y %H:%M") }}.
{{ string.rep("-", 79) }}

%for chunk in message_buffer:
{{! chunk }}<% %>
%endfor
