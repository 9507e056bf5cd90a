<%
local sections = {
    {"Search for exact word or phrase", {'"do re mi"'},
     "Use quotation marks (\") to search for an exact phrase or word. Whitespace is searched as entered, and the wildcard * is ignored."},
    {"Search for either word", {"this OR that"},
     "To find messages with at least one of the words, use OR between them (in capital letters). OR works for phrases and grouped words too, but not for keywords."},
    {"Group words together", {"(these two) OR this", "-(none of these)"},
     "Surround words with round brackets to group them for OR or for excluding."},
    {"Search for partially matching text", {"bas*ball"},
     "Use an asterisk (*) to search for any text between its neighbours, other words included."},
    {"Search within specific chats", {"chat:office", 'chat:"coffee &amp; cig"'},
     "To find messages from specific chats only, use the keyword chat:name. Several chat: keywords widen the search to all of those chats."},
    {"Search from specific authors", {"from:maria", 'from:"john smith"'},
     "To find messages from specific authors only, use the keyword from:name. Several from: keywords widen the search to all of those authors."},
    {"Search from specific time periods", {"date:2020", "date:2022-01", "date:2020-12-24..2021"},
     "To find messages from specific time periods, use the keyword date:period or date:periodstart..periodend. "
     .. "Either end of a range may be left out. A period is a year, a year-month or a year-month-day. "
     .. "A single period may have a wildcard in place of any part: date:*-12-24 finds 24 December of every year. "
     .. "More date: keywords narrow the period."},
    {"Exclude words or keywords",
     {"-notthisword", '-"not this phrase"', "-(none of these)", "-chat:notthischat", "-from:notthisauthor", "-date:2021"},
     "To exclude words, phrases, groups or keywords, put a dash (-) in front of them."},
    {"SPECIAL: search specific tables", {"table:fromthistable", "-table:notfromthistable"},
     "When searching all columns of all database tables (the fourth option of the search toolbar), "
     .. "use the keyword table:name to search specific tables only. More table: keywords add tables, "
     .. "-table: excludes tables."},
}
local examples = {
    {"flickr.com from:john from:jane chat:links",
     "finds messages containing \"flickr.com\" from John or Jane in chats named \"links\"."},
    {'from:"john smith" date:..2021', "finds messages from John Smith up to 2021."},
    {'(john "my side") OR (stark "your side")',
     "finds messages containing \"john\" and \"my side\", or \"stark\" and \"your side\"."},
    {"barbecue OR grill date:2022 -date:2022-06..2022-08",
     "finds messages containing \"barbecue\" or \"grill\" from 2022, except from June to August."},
    {'"tps report" chat:office -chat:backoffice date:2022-*-1',
     "finds messages containing \"tps report\" in chats named \"office\" but not \"backoffice\", on the first day of every month of 2022."},
}
local cell = 'style="border: 1px solid ' .. escape(conf.HelpBorderColour) .. ';" bgcolor="' .. escape(conf.BgColour) .. '"'
%>
<font face="{{ conf.HistoryFontName }}" size="2" color="{{ conf.FgColour }}">
{{ conf.Title }} supports a simple query syntax for searching messages:<br /><br />
<table><tr><td valign="top">
<table width="500" cellpadding="5" cellspacing="0">
%for _, s in ipairs(sections):
<tr>
  <td {{! cell }} valign="top" nowrap><b>{{ s[1] }}</b><br /><br />
%for _, example in ipairs(s[2]):
    <font color="{{ conf.HelpCodeColour }}"><code>{{! example }}</code></font><br />
%endfor
  </td>
  <td {{! cell }} valign="top">{{ s[3] }}</td>
</tr>
%endfor
</table>
</td><td valign="top">
<b>Examples</b><br /><br />
%for _, e in ipairs(examples):
<font color="{{ conf.HelpCodeColour }}"><code>{{ e[1] }}</code></font><br />{{ e[2] }}<br /><br />
%endfor
</td></tr></table>
<br />
The search is made on the raw message body, so markup matches too: searching for <font color="{{ conf.HelpCodeColour }}"><code>href</code></font> finds messages with a link,
and <font color="{{ conf.HelpCodeColour }}"><code>&lt;sms</code></font>, <font color="{{ conf.HelpCodeColour }}"><code>&lt;file</code></font>,
<font color="{{ conf.HelpCodeColour }}"><code>&lt;quote</code></font> or <font color="{{ conf.HelpCodeColour }}"><code>&lt;ss</code></font>
find SMS messages, file transfers, quoted messages and messages with emoticons.
</font>
