<%
local panels = {
    {"Search", "page:#search", "HelpSearch.png",
     'Search over all Skype messages using a simple <a href="page:#help"><font color="' .. escape(conf.LinkColour) .. '">query syntax</font></a>.<br />'
     .. 'Or choose other search targets from the toolbar:<br />search in contact information, or in chat information,<br />or across all database tables.'},
    {"Data tables", "page:tables", "HelpTables.png",
     "Browse, filter and change database tables,<br />export as HTML, SQL INSERT-statements or spreadsheet."},
    {"Chats", "page:chats", "HelpChats.png",
     "Read Skype chats,<br />view statistics and word clouds,<br />filter by content, date or author,<br />export as HTML, TXT or spreadsheet."},
    {"SQL window", "page:sql", "HelpSQL.png",
     "Make direct SQL queries in the database,<br />export results as HTML or spreadsheet."},
    {"Contacts", "page:chats", "HelpContacts.png",
     "See Skype contacts,<br />statistics on chats they have participated in,<br />export contacts and chats."},
    {"Online", "page:live", "HelpOnline.png",
     "Log in to Skype online service<br />in order to synchronize chat history from live,<br />and download shared media in HTML export."},
    {"Information", "page:info", "HelpInfo.png",
     "See information about the Skype account in this file,<br />view general database statistics,<br />check database integrity for corruption and recovery."},
}
%>
<font face="{{ conf.HistoryFontName }}" size="2" color="{{ conf.FgColour }}">
<center>
<h5><font color="{{ conf.SkypeLinkColour }}">Overview</font></h5>
<table cellpadding="10" cellspacing="0">
%for i, p in ipairs(panels):
%if i % 2 == 1:
<tr>
%endif
  <td valign="top" width="50%"><table cellpadding="0" cellspacing="2"><tr>
    <td valign="top"><a href="{{ p[2] }}"><img src="memory:{{ p[3] }}" /></a></td>
    <td valign="top"><a href="{{ p[2] }}"><font color="{{ conf.LinkColour }}"><b>{{ p[1] }}</b></font></a><br />{{! p[4] }}</td>
  </tr></table></td>
%if i % 2 == 0 or i == #panels:
</tr>
%endif
%endfor
</table>
</center>
</font>
