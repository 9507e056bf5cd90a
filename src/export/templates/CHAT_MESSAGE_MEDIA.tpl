<%
local cat = (category == "audio" or category == "video") and category or "image"
local ftype = get_file_type(content, cat, get("filename") or "")
local name = get("filename") or ""
if name ~= "" and not name:match("%.[^%./]+$") then name = name .. "." .. ftype end
local mtype = get("mimetype") or get_mime_type(content, cat, name) or (cat .. "/" .. (ftype ~= "" and ftype or cat))
local when = format_local(message.datetime or message.timestamp, "%Y-%m-%d %H:%M")
local ending = name ~= "" and (": " .. name .. ".") or "."
local caption = "From " .. (get("author_name") or "") .. " at " .. when .. ending
local title = "Click to " .. (cat == "image" and "enlarge" or "play") .. ending
local src
local path = get("filepath")
if path and path ~= "" then
  local folder, file = tostring(path):match("([^/]+)/([^/]+)$")
  src = url_quote(folder or "", "") .. "/" .. url_quote(file or tostring(path), "")
else
  src = "data:" .. mtype .. ";base64," .. b64encode(content)
end
local online = get("url") or ""
if not (online:match("^https?://")) then online = nil end
%>
%if message.chatmsg_type == 15:
Changed the conversation picture:<br />
%endif
<div class="shared_media {{ cat }}">
%if cat == "audio" or cat == "video":
<{{ cat }} controls src="{{ src }}" title="{{ title }}"{{! cat == "video" and ' width="240"' or "" }}{{! name ~= "" and (' data-name="' .. escape(name) .. '"') or "" }}>{{ cat == "audio" and "To hear this voice message, go to:" or "To view this video message, go to:" }}
%if online:
 <a href="{{ online }}" target="_blank">{{ online }}</a>.
%else:
 {{ name }}.
%endif
</{{ cat }}>
%else:
<%
local size = img_size(content)
local w, h = size.width or 0, size.height or 0
if w > 305 or h > 210 then
  local scale = math.min(305 / w, 210 / h)
  w, h = math.floor(w * scale + 0.5), math.floor(h * scale + 0.5)
end
%>
<a href="{{ src }}" class="media_link{{! path and path ~= "" and " file_link" or "" }}" target="_blank"><img src="{{ src }}" title="{{ title }}" alt="{{ name }}"{{! w > 0 and (' width="' .. w .. '" height="' .. h .. '"') or "" }} data-jslghtbx="{{ src }}" data-jslghtbx-group="shared_media" data-jslghtbx-caption="{{ caption }}" data-message="{{ message.id }}" /></a>
<div class="cover"{{! w > 0 and (' style="width: ' .. w .. 'px; height: ' .. h .. 'px;"') or "" }}></div>
%endif
</div>
