
{{ result_count }}. {{! title_matches and pattern_replace(chat.title) or chat.title }}
%if get("chat_kind"):
    {{ chat_kind }}.
    {{ chat_span }}.
%endif
%if title_matches:
    Title matches.
%endif
%if #matching_authors > 0:
    Participant matches:
%for c in matching_authors:
<%
local name = c.fullname or c.displayname or c.identity or ""
if name == "" then name = c.identity or "" end
%>
    - {{! pattern_replace(name) }}{{! c.identity ~= name and (" (" .. pattern_replace(c.identity) .. ")") or "" }}
%endfor
%endif
