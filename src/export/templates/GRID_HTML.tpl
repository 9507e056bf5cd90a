<%
-- The program's pictures (Base64 PNG), when the caller gives them.
local icon = isdef("images") and images and images.Icon16x16_8bit or nil
%>
<!DOCTYPE HTML><html lang="en">
<head>
  <meta http-equiv="Content-Type" content="text/html;charset=utf-8" />
  <meta name="Author" content="{{ conf.Title }} {{ conf.Version }}" />
  <meta name="generator" content="{{ conf.Title }} {{ conf.Version }}" />
  <title>{{ title }}</title>
%if icon:
  <link rel="shortcut icon" type="image/png" href="data:image/png;base64,{{ icon }}" />
%endif
  <style>
    body { font-family: {{ conf.HistoryFontName }}, sans-serif; font-size: 11px; background: {{ conf.HistoryBackgroundColour }}; margin: 0; }
    #body { background: white; padding: 10px; border-radius: 5px; margin: 10px; }
    a, a.visited, .title { color: {{ conf.ExportLinkColour }}; }
    .title { font-size: 1.1em; font-weight: bold; }
    #darkmode { float: right; cursor: pointer; font-size: 1.5em; text-decoration: none; }
    table.content { border-collapse: collapse; margin-top: 10px; }
    table.content th, table.content td { border: 1px solid #C0C0C0; padding: 2px 4px; text-align: left; vertical-align: top; }
    table.content th { background: #F0F0F0; }
    table.content td.index { color: #999999; text-align: right; }
    .sql { font-family: monospace; white-space: pre-wrap; }
    #footer { text-align: center; padding: 10px 0; color: #666666; }
    body.darkmode { background: black; color: white; }
    body.darkmode #body, body.darkmode table.content th { background: #1E2224; }
    body.darkmode a, body.darkmode .title { color: #80FF74; }
  </style>
</head>
<body>
<div id="body">
<div class="title">{{ title }}</div>
<a id="darkmode" href="javascript:;" onclick="document.body.classList.toggle('darkmode')" title="Click to toggle dark/light mode">&#x1F313;&#xFE0E;</a>
<div>Source: <b>{{ db.filename }}</b>.</div>
<div><b>{{ format_thousands(row_count or 0) }}</b> {{ plural("row", row_count or 0, {numbers=false}) }} in results.</div>
%if sql and sql ~= "":
<div><b>SQL:</b> <span class="sql">{{ sql }}</span></div>
%endif
<table class="content">
<tr><th>#</th>
%for name in columns:
<th>{{ name }}</th>
%endfor
</tr>
%for i, row in enumerate(rows):
<tr><td class="index">{{ i }}</td>
%for name in columns:
<td>{{ row[name] }}</td>
%endfor
</tr>
%endfor
</table>
</div>
<div id="footer">Exported with {{ conf.Title }} on {{ format_local(now(), "%d.%m.%Y %H:%M") }}.</div>
</body>
</html>
