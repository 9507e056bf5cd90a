<%
local heading = author
if chat.type == 2 or chat.type == 4 then
    heading = heading .. " in " .. chat.title_long_lc
elseif chat.type == 1 and from_account then
    heading = heading .. " to " .. chat.title
end
%>
%if count == 1 and result_count > 1:
<tr><td colspan="3"><hr /></td></tr>
%endif
<tr>
  <td align="right" valign="top"><font color="{{ conf.HistoryGreyColour }}">{{ result_count }}</font></td>
  <td valign="top"><a href="message:{{ m.id }}"><font color="{{ conf.SkypeLinkColour }}">{{ heading }}</font></a></td>
  <td align="right" valign="top" nowrap><font color="{{ conf.HistoryTimestampColour }}">{{ format_local(m.timestamp, "%d.%m.%Y %H:%M") }}</font></td>
</tr>
<tr><td></td><td colspan="2">
%if m.type == 60:
<font color="{{ from_account and conf.HistoryLocalAuthorColour or conf.HistoryRemoteAuthorColour }}">{{ author }}</font>
%endif
{{! body }}<br /></td></tr>
