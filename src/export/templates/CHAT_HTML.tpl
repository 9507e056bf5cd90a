<%
local single = chat.type == 1
local account = db.id or ""
local title = "Skype " .. chat.title_long_lc
local function avatar_large(p) return p.avatar_large or images.AvatarDefaultLarge end
local function avatar_small(p) return p.avatar_small or images.AvatarDefault end
local function person_title(p)
  return p.name ~= p.identity and (p.name .. " (" .. p.identity .. ")") or p.name
end
%>
<!DOCTYPE HTML>
<html lang="en">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8" />
<meta name="generator" content="{{ conf.Title }} {{ conf.Version }}" />
<title>{{ title }}</title>
<link rel="shortcut icon" type="image/png" href="data:image/png;base64,{{ images.Icon16x16_8bit }}" />
<style>
  body { background: {{ conf.HistoryBackgroundColour }}; font-family: {{ conf.HistoryFontName }}; font-size: 11px; margin: 0; padding: 0; }
  a, a.visited { color: {{ conf.ExportLinkColour }}; text-decoration: none; cursor: pointer; }
  a:hover { text-decoration: underline; }
  #body_table { margin: auto; border-spacing: 0; width: 100%; max-width: 1000px; }
  #header_left { width: 145px; text-align: right; vertical-align: top; }
  #header_center { text-align: center; vertical-align: top; padding: 10px; }
  #header_right { width: 145px; vertical-align: top; }
  #header_center h1 { color: {{ conf.ExportLinkColour }}; font-size: 1.6em; margin: 5px 0; }
  .header_avatar { text-align: center; margin: 5px; }
  .header_avatar img { border-radius: 4px; }
  #chat_picture { max-width: 125px; max-height: 125px; {{ single and "display: none;" or "" }} }
  .hidden { display: none; }
  .panel { background: white; border-radius: 10px; padding: 10px; margin: 5px 10px; }
  #participants, #statistics { display: none; }
  .participant { display: inline-block; width: 120px; margin: 5px; vertical-align: top; text-align: center; word-break: break-word; }
  .identity { color: #999; }
  .creator { color: {{ conf.HistoryRemoteAuthorColour }}; }
  #stats_data { border-spacing: 5px; }
  #stats_data td { vertical-align: top; }
  .stats_header td { white-space: nowrap; }
  .stats_row .avatar_cell { white-space: nowrap; width: 200px; }
  .bars { border-collapse: collapse; }
  .bars td { padding: 0 2px; white-space: nowrap; }
  .bar { width: 150px; background: {{ conf.PlotBgColour }}; height: 12px; line-height: 12px; font-size: 9px; }
  .bar span { display: inline-block; height: 12px; overflow: visible; }
  .bar .part_text { color: white; padding-left: 2px; }
  .stat_values td { white-space: nowrap; }
  .svg_hover_group:hover rect:first-child { fill-opacity: 0.7; }
  a.selected { font-weight: bold; color: black; }
  #wordcloud a { margin: 0 3px; display: inline-block; }
  #wordcloud .count { color: #999; font-size: 9px; }
  .emoticon { display: inline-block; width: 19px; height: 19px; color: transparent; overflow: hidden; background-repeat: no-repeat; vertical-align: middle; }
  .emoticon_bar { display: inline-block; height: 12px; background: {{ conf.PlotMessagesColour }}; vertical-align: middle; color: white; font-size: 9px; }
  #content_table { border-spacing: 0; background: white; width: 100%; }
  #content_table td { vertical-align: top; padding: 3px 5px; }
  #content_table td.day { border-top: 1px solid {{ conf.HistoryLineColour }}; border-bottom: 1px solid {{ conf.HistoryLineColour }}; padding: 5px; }
  .t1 { width: 50px; } .t2 { width: 80px; } .t3 { width: 15px; }
  .weekday { font-weight: bold; }
  .author { font-weight: bold; text-align: right; }
  .remote { color: {{ conf.HistoryRemoteAuthorColour }}; }
  .local { color: {{ conf.HistoryLocalAuthorColour }}; }
  .timestamp { color: {{ conf.HistoryTimestampColour }}; text-align: right; white-space: nowrap; width: 60px; }
  .message_content { word-break: break-word; }
  tr.shifted td { padding-top: 1px; padding-bottom: 1px; }
  .edited, .removed { display: inline-block; width: 10px; height: 10px; background-repeat: no-repeat; margin-left: 2px; }
  .edited { background-image: url(data:image/png;base64,{{ images.ExportEdited }}); }
  .removed { background-image: url(data:image/png;base64,{{ images.ExportRemoved }}); }
  .gray { color: #999; }
  table.quote { padding-bottom: 5px; }
  table.quote td:first-child { vertical-align: top; border-right: 1px solid #C0C0C0; padding-right: 5px; color: #C0C0C0; font-size: 2em; }
  .shared_media { position: relative; display: inline-block; }
  .shared_media .cover { position: absolute; left: 0; top: 0; pointer-events: none; }
  #timeline { display: none; position: fixed; left: 0; top: 0; bottom: 0; width: 170px; overflow-y: auto; background: white; padding: 5px; z-index: 10; }
  #timeline h3 { color: {{ conf.ExportLinkColour }}; margin: 5px 0; display: inline-block; }
  #timeline .close { float: right; }
  #timeline ul { list-style: none; padding: 0; margin: 0; }
  #timeline li a { display: block; padding: 1px 2px; color: black; }
  #timeline li.highlight a { background: #E4E8ED; }
  #timeline li.year { font-weight: bold; margin-top: 5px; }
  #timeline li.month, #timeline li.date, #timeline li.day { padding-left: 10px; }
  #timeline li.hour, #timeline li.minute { padding-left: 20px; }
  #timeline .count { float: right; color: #999; }
  .highlight1 { background: #FFFF66; } .highlight2 { background: #A0FFFF; } .highlight3 { background: #99FF99; }
  .highlight4 { background: #FF9999; } .highlight5 { background: #FF66FF; } .highlight6 { background: #DE8C00; }
  .highlight7 { background: #00AA00; } .highlight8 { background: #BDC75A; } .highlight9 { background: #82C0FF; }
  .highlight10 { background: #9F8CFF; }
  #footer { text-align: center; padding: 10px; color: #999; }
  #darkmode { cursor: pointer; }
  body.darkmode { background: black; color: white; }
  body.darkmode .panel, body.darkmode #content_table, body.darkmode #timeline { background: #1E2224; color: white; }
  body.darkmode a, body.darkmode h1, body.darkmode h3, body.darkmode #timeline h3, body.darkmode #header_center h1 { color: #80FF74; }
  body.darkmode #timeline li a { color: white; }
  body.darkmode #timeline li.highlight a { background: #2D3234; }
  body.darkmode .svg_hours rect:first-child { fill: #2D928B; }
  body.darkmode a.selected { color: white; }
%for _, key in ipairs(emoticon_css):
  .emoticon.{{ key[1] }} { background-image: url(data:image/gif;base64,{{ key[2] }}); }
%endfor
%if has_lightbox:
{{! LIGHTBOX_CSS }}
%endif
</style>
<script>
{{! PAGE_JS }}
%if has_lightbox:
{{! LIGHTBOX_JS }}
%endif
</script>
</head>
<body>
<script type="application/json" id="timeline_data">{{! json_script(timeline_map) }}</script>
%if #timeline > 0:
<div id="timeline">
  <h3>Timeline</h3><a class="close" title="Click to hide timeline" data-toggle="timeline">x</a>
  <ul>
%for _, t in ipairs(timeline):
    <li class="{{ t.unit }}{{ t.root and " root" or "" }}" id="timeline:{{ t.id }}"><a href="#message:{{ t.first }}" title="{{ t.datestr }} : {{ plural("message", t.message_count, {sep=true}) }}">
%if t.unit == "month" or t.unit == "day":
<span class="label">{{ t.label }}</span> <span class="label2">{{ t.label2 }}</span>
%elif t.unit == "date":
{{ t.label }}<sup>{{ t.label2 }}</sup>
%else:
{{ t.label }}
%endif
<span class="count">{{ t.count }}</span></a></li>
%endfor
  </ul>
</div>
%endif
<table id="body_table">
<tr><td id="header_left">
%if single:
%for _, p in ipairs(participants):
%if p.identity ~= account:
  <div class="header_avatar"><img src="data:image/png;base64,{{ avatar_large(p) }}" title="{{ person_title(p) }}" alt="" /><br />{{ p.name }}{{! p.name ~= p.identity and ("<br /><span class=\"identity\">" .. escape(p.identity) .. "</span>") or "" }}</div>
%endif
%endfor
%elif chat_picture_raw:
  <img id="chat_picture" src="data:image/{{ chat_picture_type }};base64,{{ b64encode(chat_picture_raw) }}" title="{{ chat.title }}" alt=""{{! chat_picture_size and (' width="' .. chat_picture_size[1] .. '" height="' .. chat_picture_size[2] .. '"') or "" }} />
%endif
</td><td id="header_center">
  <h1>{{ chat.title_long }}.</h1>
  Showing {{ plural("message", message_count, {sep=true}) }}{{! (date1 ~= "" and date2 ~= "") and (" from <b>" .. escape(date1) .. "</b> to <b>" .. escape(date2) .. "</b>.") or "." }}
  <span id="darkmode" title="Click to toggle dark/light mode">&#x1F313;&#xFE0E;</span><br />
%if chat.created_datetime:
  Chat created on <b>{{ format_local(chat.created_datetime, "%d.%m.%Y") }}</b>,
%else:
  Chat has
%endif
  <b>{{ plural("message", chat.message_count or 0, {sep=true}) }}</b> in total.<br />
  Source: <b>{{ db.filename }}</b>.<br /><br />
%if not single:
  <a title="Click to show/hide participants" data-toggle="participants" data-hide="statistics">Participants</a>&nbsp;&nbsp;
%endif
%if #timeline > 0:
  <a title="Click to show/hide timeline" data-toggle="timeline">Timeline</a>&nbsp;&nbsp;
%endif
%if has_statistics:
  <a title="Click to show/hide statistics and wordcloud" data-toggle="statistics" data-hide="participants">Statistics</a>
%endif
</td><td id="header_right">
%if single:
%for _, p in ipairs(participants):
%if p.identity == account:
  <div class="header_avatar"><img src="data:image/png;base64,{{ avatar_large(p) }}" title="{{ person_title(p) }}" alt="" /><br />{{ p.name }}{{! p.name ~= p.identity and ("<br /><span class=\"identity\">" .. escape(p.identity) .. "</span>") or "" }}</div>
%endif
%endfor
%endif
</td></tr>
<tr><td colspan="3">
%if not single:
<div id="participants" class="panel">
%for _, p in ipairs(panel_participants):
  <span class="participant"><img src="data:image/png;base64,{{ avatar_large(p) }}" title="{{ p.name }} ({{ p.identity }})" alt="" /><br />{{ p.name }}<br /><span class="identity">{{ p.identity }}</span>{{! p.rank == 1 and '<br /><span class="creator">chat creator</span>' or "" }}</span>
%endfor
</div>
%endif
<div id="statistics" class="panel">
<table id="stats_data">
<tr><td>
%for _, item in ipairs(stats.info_items):
  {{ item[1] }}:<br />
%endfor
</td><td>
%for _, item in ipairs(stats.info_items):
  {{ item[2] }}<br />
%endfor
</td>
%if stats.hours:
<td>peak {{ plural("message", stats.hours_max, {sep=true}) }}<br />{{! histogram(stats.hours, stats.hours_max, "hours") }}<br />24h activity</td>
<td>peak {{ plural("message", stats.days_max, {sep=true}) }}<br />{{! histogram(stats.days, stats.days_max, "days") }}<br />{{ stats.bin_days }}-day intervals</td>
%endif
</tr>
%if stats.sortable:
<tr class="stats_header"><td colspan="4">Sort by:
  <a class="selected" data-sort="name" title="Sort statistics by name">Name</a>
%for _, s in ipairs(stats.sorts):
  <a data-sort="{{ s[1] }}" title="Sort statistics by {{ s[3] }}">{{ s[2] }}</a>
%endfor
</td></tr>
%endif
%for _, p in ipairs(stats.rows):
<tr class="stats_row" data-name="{{ p.sortname }}"{{! p.sort_attributes }}>
  <td class="avatar_cell"><img src="data:image/png;base64,{{ avatar_small(p) }}" alt="" /> <b>{{ p.name }}</b><br /><span class="identity">{{ p.identity }}</span></td>
  <td><table class="bars">
%for _, b in ipairs(p.bars):
    <tr class="{{ b.class }}" title="{{ b.title }}"><td><div class="bar"><span style="width: {{ b.width }}%; background: {{ b.colour }};">{{! b.inside and ('<span class="part_text">' .. b.percent .. '%</span>') or "" }}</span><span>{{! b.inside and "" or (b.percent .. "%") }}</span></div></td><td class="stat_value" title="{{ b.exact }}">{{ b.text }}</td></tr>
%endfor
  </table></td>
%if p.hours:
  <td>{{! histogram(p.hours, stats.hours_max, "hours") }}</td>
  <td>{{! histogram(p.days, stats.days_max, "days") }}</td>
%endif
</tr>
%endfor
</table>
%if #stats.wordcloud > 0:
<div id="wordcloud">
%for _, w in ipairs(stats.wordcloud):
  <a class="wordlink" data-word="{{ w.word }}" style="font-size: {{ w.fontsize }};" title="Highlight '{{ w.word }}' and go to first occurrence">{{ w.word }}</a><span class="count" title="{{ w.authors }}">({{ w.count }})</span>
%endfor
</div>
%if #stats.wordclouds > 0:
<br />Word cloud for individuals <a title="Click to show/hide word clouds for individuals" data-plusminus="wordclouds">+</a>
<table id="wordclouds" class="hidden">
%for _, p in ipairs(stats.wordclouds):
  <tr><td class="avatar_cell"><img src="data:image/png;base64,{{ avatar_small(p) }}" alt="" /> <b>{{ p.name }}</b><br /><span class="identity">{{ p.identity }}</span></td><td>
%if #p.words == 0:
  Not enough words.
%else:
%for _, w in ipairs(p.words):
  <a class="wordlink" data-word="{{ w.word }}" style="font-size: {{ w.fontsize }};" title="Highlight '{{ w.word }}' and go to first occurrence">{{ w.word }}</a><span class="count" title="{{ w.share }}">({{ w.count }})</span>
%endfor
%endif
  </td></tr>
%endfor
</table>
%endif
%endif
%if #stats.emoticons > 0:
<br />Emoticon statistics <a title="Click to show/hide emoticon statistics" data-plusminus="emoticons">+</a>
<table id="emoticons" class="hidden">
%for _, p in ipairs(stats.emoticons):
  <tr><td class="avatar_cell">
%if p.total_row:
  <b>TOTAL</b>
%else:
  <img src="data:image/png;base64,{{ avatar_small(p) }}" alt="" /> <b>{{ p.name }}</b><br /><span class="identity">{{ p.identity }}</span>
%endif
  </td><td>
%if #p.lines == 0:
  No emoticons.
%else:
  <span title="{{ p.title }}">{{ p.total }}</span><br />
%for _, e in ipairs(p.lines):
  <span class="{{ e.class }}" title="{{ e.title }}">{{ e.text }}</span> <span class="emoticon_bar" style="width: {{ e.width }}px;">{{ e.inside and (e.percent .. "%") or "" }}</span> {{ e.inside and "" or (e.percent .. "%") }} {{ e.count }} {{ e.name }}<br />
%endfor
%endif
  </td></tr>
%endfor
</table>
%endif
%if #shared_media > 0:
<br />Shared media <a title="Click to show/hide shared media" data-plusminus="shared_media_table">+</a>
<table id="shared_media_table" class="hidden">
%for _, s in ipairs(shared_media):
  <tr><td class="{{ s.class }}" title="{{ s.author }}">{{ s.author_name }}</td><td>{{ s.filename }}</td><td title="{{ s.bytes }}">{{ s.size }}</td><td>{{! s.url and ('<a href="' .. escape(s.url) .. '" target="_blank">Open</a>') or "" }}</td><td><a href="#message:{{ s.id }}" title="{{ s.fulltime }}">{{ s.time }}</a></td></tr>
%endfor
</table>
%endif
%if #transfers > 0:
<br />Sent and received files <a title="Click to show/hide file transfers" data-plusminus="transfers_table">+</a>
<table id="transfers_table" class="hidden">
%for _, f in ipairs(transfers):
  <tr><td class="{{ f.class }}" title="{{ f.sender_id }}">{{ f.sender }}</td><td>{{ f.filename }}</td><td>{{ f.size }}</td><td>{{! f.url and ('<a href="' .. escape(f.url) .. '" target="_blank">Open</a>') or "" }}</td><td><a href="#message:{{ f.message_id }}">{{ f.time }}</a></td></tr>
%endfor
</table>
%endif
</div>
<table id="content_table">
%for chunk in message_buffer:
{{! chunk }}<% %>
%endfor
</table>
</td></tr>
</table>
<div id="footer">Exported with {{ conf.Title }} on {{ format_local(now(), "%d.%m.%Y %H:%M") }}.</div>
%if has_lightbox:
<script>start_lightbox();</script>
%endif
</body>
</html>
