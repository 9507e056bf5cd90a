<%
local barw, barh = rectsize[1], rectsize[2]
local step = barw < 10 and barw + 1 or barw + 2
local function r2(x)
  local s = string.format("%.2f", x)
  s = s:gsub("0+$", "")
  s = s:gsub("%.$", "")
  return s
end
%>
<svg xmlns="http://www.w3.org/2000/svg" width="{{ #data * step + 2 }}" height="{{ barh + 2 }}" class="histogram"><rect width="{{ #data * step + 2 }}" height="{{ barh + 2 }}" fill="#FFFFFF" stroke="{{ colour }}" stroke-width="1" />
%for i, item in enumerate(data):
<%
local value = item.value
local height = maxval > 0 and barh * value / maxval or 0
if height > 0 and height < 0.8 then height = 0.8 end
local title = item.label .. ": " .. plural("message", value, {sep=true})
local x = (i - 1) * step + 2
%>
%if item.link:
<a href="{{ item.link }}">
%endif
<g class="svg_hover_group"><rect x="{{ r2(x) }}" y="{{ r2(barh - height + 1) }}" width="{{ barw }}" height="{{ r2(height) }}" fill="{{ colour }}"><title>{{ title }}</title></rect><rect x="{{ r2(x) }}" y="1" width="{{ barw }}" height="{{ r2(barh - height) }}" fill="#FFFFFF"><title>{{ title }}</title></rect></g>
%if item.link:
</a>
%endif
%endfor
</svg>
