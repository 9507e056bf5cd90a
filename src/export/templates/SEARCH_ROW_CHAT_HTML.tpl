<tr>
  <td align="right" valign="top"><font color="{{ conf.HistoryGreyColour }}">{{ result_count }}</font></td>
  <td valign="top"><a href="chat:{{ chat.id }}"><font color="{{ conf.SkypeLinkColour }}">{{! title_matches and pattern_replace(escape(chat.title)) or escape(chat.title) }}</font></a><br />
%if get("chat_kind"):
<font color="{{ conf.HistoryGreyColour }}">{{ chat_kind }}. {{ chat_span }}.</font><br />
%endif
%if title_matches:
Title matches.<br />
%endif
%if #matching_authors > 0:
Participant matches:
%for i, c in enumerate(matching_authors):
<%
local name = c.fullname or c.displayname or c.identity or ""
if name == "" then name = c.identity or "" end
%>
{{! pattern_replace(escape(name)) }}{{! c.identity ~= name and (" (" .. pattern_replace(escape(c.identity)) .. ")") or "" }}{{ i < #matching_authors and ", " or "." }}
%endfor
%endif
</td></tr>
