<%
-- The measures in the order the bars show them, with their sort name,
-- colour and value text.
local function count_text(noun) return function(v) return plural(noun, v, {sep=true}) end end
local function bytes_text(v) return format_bytes(v) end
local function call_text(v) return format_seconds(v, "call") end
local measures = {
    {"messages", "messages", conf.PlotMessagesColour, count_text("message")},
    {"chars", "chars", conf.PlotMessagesColour, count_text("character")},
    {"smses", "smses", conf.PlotSMSesColour, count_text("SMS message")},
    {"smschars", "smschars", conf.PlotSMSesColour, count_text("SMS character")},
    {"calls", "calls", conf.PlotCallsColour, count_text("call")},
    {"calldurations", "calldurations", conf.PlotCallsColour, call_text},
    {"files", "files", conf.PlotFilesColour, count_text("file")},
    {"bytes", nil, conf.PlotFilesColour, bytes_text},
    {"shares", "shares", conf.PlotSharesColour, count_text("share")},
    {"sharebytes", nil, conf.PlotSharesColour, bytes_text},
}
local sort_labels = {
    {"name", "Name"}, {"messages", "Messages"}, {"chars", "Characters"}, {"smses", "SMS messages"},
    {"smschars", "SMS characters"}, {"calls", "Calls"}, {"calldurations", "Call duration"},
    {"files", "Files"}, {"shares", "Shares"},
}
local counts = stats.counts
local present = {}
for _, m in ipairs(measures) do
    if (stats[m[1]] or 0) > 0 then present[#present + 1] = m end
end
local people = {}
for _, p in ipairs(participants) do
    if counts[p.identity] then people[#people + 1] = p end
end
local sort_name = get("sort_by", "name")
table.sort(people, function(a, b)
    if sort_name == "name" or not counts[a.identity][sort_name] then
        return string.lower(a.name or a.identity) < string.lower(b.name or b.identity)
    end
    local va, vb = counts[a.identity][sort_name], counts[b.identity][sort_name]
    if va ~= vb then return va > vb end
    return string.lower(a.name or a.identity) < string.lower(b.name or b.identity)
end)
local kinds = 0
for _, key in ipairs({"messages", "smses", "calls", "files", "shares"}) do
    if (stats[key] or 0) > 0 then kinds = kinds + 1 end
end
local function image_map(name, areas)
    local out = {}
    for i, area in ipairs(areas or {}) do
        out[#out + 1] = '<area shape="rect" coords="' .. escape(area[1]) .. '" href="' .. escape(area[2]) .. '" />'
    end
    return '<map name="' .. escape(name) .. '">' .. table.concat(out) .. '</map>'
end
local function histogram(image, areas, mapname)
    if not image then return "" end
    return image_map(mapname, areas) .. '<img src="memory:' .. escape(image) .. '" usemap="#' .. escape(mapname) .. '" />'
end
local function peak(values)
    local top = 0
    for _, v in ipairs(values or {}) do if v > top then top = v end end
    return top
end
local function author_colour(identity)
    return identity == (db.id or "") and conf.HistoryLocalAuthorColour or conf.HistoryRemoteAuthorColour
end
local function toggle(name, open)
    return '<a href="expand://' .. name .. '"><font color="' .. escape(conf.LinkColour) .. '">' .. (open and "&ndash;" or "+") .. '</font></a>'
end
local function person_name(p)
    local text = escape(p.name or p.identity)
    if p.id then text = '<a href="contact:' .. escape(p.id) .. '"><font color="' .. escape(conf.LinkColour) .. '">' .. text .. '</font></a>' end
    return text
end
local function person_avatar(p)
    local images = isdef("authorimages") and authorimages and authorimages[p.identity]
    if not images or not images.avatar then return "" end
    local img = '<img src="memory:' .. escape(images.avatar) .. '" />'
    if p.id then img = '<a href="contact:' .. escape(p.id) .. '">' .. img .. '</a>' end
    return img
end
local plot_width = tonumber(conf.StatisticsPlotWidth) or 150
local emoticon_width = tonumber(conf.EmoticonsPlotWidth) or 200
local has_images = isdef("images") and images
local opened = isdef("expand") and expand or {}
%>
<font face="{{ conf.HistoryFontName }}" color="{{ conf.FgColour }}">
<table width="100%" cellpadding="0" cellspacing="0"><tr>
<td><a name="top"><b>Statistics for currently shown messages in {{ chat.title_long_lc }}:</b></a></td>
%if #stats.wordcloud > 0:
<td align="right"><a href="#cloud"><font color="{{ conf.LinkColour }}">Jump to word cloud</font></a></td>
%endif
</tr></table>
<br />
<table cellpadding="2" cellspacing="0">
%for i, item in ipairs(stats.info_items):
<tr><td nowrap>{{ item[1] }}:</td><td nowrap>{{ item[2] }}</td>
%if i == 1 and has_images:
<td rowspan="{{ #stats.info_items }}" valign="top" align="right">
<table cellpadding="0" cellspacing="2">
%if images.hours:
<tr><td><font color="{{ conf.PlotHoursColour }}" size="2">peak {{ plural("message", get("hours_peak", 0)) }}</font></td></tr>
<tr><td>{{! histogram(images.hours, isdef("imagemaps") and imagemaps and imagemaps.hours, "hours") }}</td></tr>
<tr><td><font color="{{ conf.PlotHoursColour }}" size="2">24h actitity</font></td></tr>
%endif
%if images.days:
<tr><td><font color="{{ conf.PlotDaysColour }}" size="2">peak {{ plural("message", get("days_peak", 0)) }}</font></td></tr>
<tr><td>{{! histogram(images.days, isdef("imagemaps") and imagemaps and imagemaps.days, "days") }}</td></tr>
<tr><td><font color="{{ conf.PlotDaysColour }}" size="2">{{ get("day_bin_days", 1) }}-day intervals</font></td></tr>
%endif
</table>
</td>
%endif
</tr>
%endfor
</table>
%if isdef("chat_image") and chat_image:
<br />Chat profile picture:<br />
<img src="memory:{{ chat_image }}"{{! (chat_image_size and chat_image_size.width and chat_image_size.width > 100) and ' width="100"' or "" }} /><br />
<a href="picture"><font color="{{ conf.LinkColour }}">Save image</font></a><br />
%endif
%if #people > 1 and kinds > 1:
<br />Sort by:
%for _, s in ipairs(sort_labels):
%if s[1] == "name" or (stats[s[1]] or 0) > 0:
%if s[1] == sort_name:
<font color="{{ conf.DisabledColour }}">{{ s[2] }}</font>
%else:
<a href="sort://{{ s[1] }}"><font color="{{ conf.LinkColour }}">{{ s[2] }}</font></a>
%endif
%endif
%endfor
%endif
<br /><br />
<table cellpadding="2" cellspacing="0">
%for _, p in ipairs(people):
<tr>
<td valign="top">{{! person_avatar(p) }}</td>
<td valign="top">{{! person_name(p) }}<br /><font color="{{ conf.DisabledColour }}">{{ p.identity }}</font></td>
<td valign="top"><table cellpadding="0" cellspacing="1">
%for _, m in ipairs(present):
<%
local value = counts[p.identity][m[1]] or 0
local total = stats[m[1]] or 0
local share = total > 0 and value / total or 0
local percent = math.floor(share * 100 + 0.5)
local filled = math.floor(share * plot_width + 0.5)
%>
<tr><td nowrap><table cellpadding="0" cellspacing="0" width="{{ plot_width }}"><tr>
%if filled > 0:
<td bgcolor="{{ m[3] }}" width="{{ filled }}" align="center">{{! percent > 30 and ('<font color="#FFFFFF" size="2">' .. percent .. '%</font>') or "" }}</td>
%endif
%if filled < plot_width:
<td bgcolor="{{ conf.PlotBgColour }}" width="{{ plot_width - filled }}" align="center">{{! percent <= 30 and ('<font size="2">' .. percent .. '%</font>') or "" }}</td>
%endif
</tr></table></td><td nowrap>&nbsp;{{ m[4](value) }}</td></tr>
%endfor
</table></td>
<%
local author_images = isdef("authorimages") and authorimages and authorimages[p.identity] or {}
local author_maps = isdef("authorimagemaps") and authorimagemaps and authorimagemaps[p.identity] or {}
%>
<td valign="top" nowrap>{{! histogram(author_images.hours, author_maps.hours, "hours_" .. p.identity) }}<br />{{! histogram(author_images.days, author_maps.days, "days_" .. p.identity) }}</td>
</tr>
%endfor
</table>
%if #stats.wordcloud > 0:
<hr />
<table width="100%" cellpadding="0" cellspacing="0"><tr>
<td><a name="cloud"><b>Word cloud for currently shown messages:</b></a></td>
<td align="right"><a href="#top"><font color="{{ conf.LinkColour }}">Back to top</font></a></td>
</tr></table><br />
%for _, w in ipairs(stats.wordcloud):
<a href="{{ w.word }}"><font color="{{ conf.LinkColour }}" size="{{ w.size }}">{{ w.word }}</font></a> ({{ w.count }})
%endfor
<br />
%endif
<%
local has_person_clouds = false
for _ in pairs(stats.wordclouds) do has_person_clouds = true end
%>
%if has_person_clouds:
<br /><b>Word cloud for individuals</b> {{! toggle("clouds", opened.clouds) }}<br />
%if opened.clouds:
<table cellpadding="2" cellspacing="0">
%for i, p in ipairs(people):
%if i > 1:
<tr><td colspan="2"><hr /></td></tr>
%endif
<tr><td valign="top">{{! person_avatar(p) }}<br />{{! person_name(p) }}<br /><font color="{{ conf.DisabledColour }}">{{ p.identity }}</font></td>
<td valign="top">
%if stats.wordclouds[p.identity] and #stats.wordclouds[p.identity] > 0:
%for _, w in ipairs(stats.wordclouds[p.identity]):
<a href="{{ w.word }}"><font color="{{ conf.LinkColour }}" size="{{ w.size }}">{{ w.word }}</font></a> ({{ w.count }})
%endfor
%else:
<font color="{{ conf.DisabledColour }}">Not enough words.</font>
%endif
</td></tr>
%endfor
</table>
%endif
%endif
<%
local emoticon_keys, emoticon_total, per_person = {}, 0, {}
for key, by_author in pairs(stats.emoticons) do
    local sum = 0
    for identity, n in pairs(by_author) do
        sum = sum + n
        per_person[identity] = (per_person[identity] or 0) + n
    end
    emoticon_keys[#emoticon_keys + 1] = {key, sum}
    emoticon_total = emoticon_total + sum
end
local function emoticon_rows(identity)
    local rows = {}
    for _, k in ipairs(emoticon_keys) do
        local n = identity and (stats.emoticons[k[1]][identity] or 0) or k[2]
        if n > 0 then rows[#rows + 1] = {k[1], n} end
    end
    table.sort(rows, function(a, b) if a[2] ~= b[2] then return a[2] > b[2] end return a[1] < b[1] end)
    return rows
end
%>
%if emoticon_total > 0:
<br /><b>Emoticons statistics</b> {{! toggle("emoticons", opened.emoticons) }}<br />
%if opened.emoticons:
<table cellpadding="2" cellspacing="0">
<%
local blocks = { {nil, "TOTAL", emoticon_total} }
for _, p in ipairs(people) do blocks[#blocks + 1] = {p, nil, per_person[p.identity] or 0} end
%>
%for _, block in ipairs(blocks):
<tr><td valign="top">
%if block[1]:
{{! person_avatar(block[1]) }}<br />{{! person_name(block[1]) }}<br /><font color="{{ conf.DisabledColour }}">{{ block[1].identity }}</font>
%else:
<b>{{ block[2] }}</b>
%endif
<br />{{ plural("emoticon", block[3]) }}</td><td valign="top">
<% local rows = emoticon_rows(block[1] and block[1].identity) %>
%if #rows == 0:
<font color="{{ conf.DisabledColour }}">No emoticons.</font>
%else:
<table cellpadding="0" cellspacing="1">
%for _, r in ipairs(rows):
<%
local info = stats.emoticon_info(r[1])
local share = r[2] / emoticon_total
local percent = math.floor(share * 100 + 0.5)
local filled = math.floor(share * emoticon_width + 0.5)
%>
<tr><td><img src="memory:{{ info.known and ("emoticon_" .. r[1] .. ".gif") or "emoticon_transparent.gif" }}" width="19" height="19" /></td>
<td><table cellpadding="0" cellspacing="0" width="{{ emoticon_width }}"><tr>
%if filled > 0:
<td bgcolor="{{ conf.PlotMessagesColour }}" width="{{ filled }}">{{! percent > 18 and ('<font color="#FFFFFF" size="2">' .. percent .. '%</font>') or "" }}</td>
%endif
%if filled < emoticon_width:
<td bgcolor="{{ conf.PlotBgColour }}" width="{{ emoticon_width - filled }}">{{! percent <= 18 and ('<font size="2">' .. percent .. '%</font>') or "" }}</td>
%endif
</tr></table></td>
<td><font color="{{ conf.PlotHoursColour }}">{{ r[2] }}</font></td><td>{{ info.title }}</td></tr>
%endfor
</table>
%endif
</td></tr>
%endfor
</table>
%endif
%endif
%if #stats.shared_media > 0:
<hr /><b>Shared media</b> {{! toggle("shared_media", opened.shared_media) }}<br />
%if opened.shared_media:
<table cellpadding="2" cellspacing="0">
%for _, e in ipairs(stats.shared_media):
<tr><td><font color="{{ author_colour(e.author) }}">{{ e.author_name }}</font></td>
<td><font color="{{ conf.LinkColour }}">{{ e.filename }}</font></td>
<td align="right">{{ e.filesize and format_bytes(e.filesize) or "" }}</td>
<td>{{! e.filepath and ('<a href="' .. escape(file_url(e.filepath)) .. '"><font color="' .. escape(conf.LinkColour) .. '">Open</font></a>') or "" }}</td>
<td><a href="message:{{ e.id }}"><font color="{{ conf.LinkColour }}">{{ e.datetime and format_local(e.datetime, "%Y-%m-%d %H:%M") or "" }}</font></a></td></tr>
%endfor
</table>
%endif
%endif
%if #stats.transfers > 0:
<hr />
<table width="100%" cellpadding="0" cellspacing="0"><tr>
<td><a name="transfers"><b>Sent and received files:</b></a></td>
<td align="right"><a href="#top"><font color="{{ conf.LinkColour }}">Back to top</font></a></td>
</tr></table>
<table cellpadding="2" cellspacing="0">
%for _, f in ipairs(stats.transfers):
<%
local account = db.id or ""
local partner = f.partner_handle or ""
local remote = (partner == account and f.type == 2) or (partner ~= account and f.type == 1)
local from_identity = remote and partner or account
local from_name = db.get_contact_name(from_identity)
%>
<tr><td><font color="{{ author_colour(from_identity) }}">{{ from_name }}</font></td>
<td>{{ f.filename }}</td><td align="right">{{ format_bytes(tonumber(f.filesize) or 0) }}</td>
<td>{{! f.filepath and f.filepath ~= "" and ('<a href="' .. escape(file_url(f.filepath)) .. '"><font color="' .. escape(conf.LinkColour) .. '">Open</font></a>') or "" }}</td>
<td><a href="message:{{ f.message_id }}"><font color="{{ conf.LinkColour }}">{{ f.starttime and format_local(f.starttime, "%Y-%m-%d %H:%M") or "" }}</font></a></td></tr>
%endfor
</table>
%endif
</font>
