<%
local components = {
    {"wxWidgets", "https://www.wxwidgets.org"},
    {"SQLite", "https://www.sqlite.org"},
    {"Lua", "https://www.lua.org"},
    {"nlohmann/json", "https://github.com/nlohmann/json"},
    {"libvips", "https://www.libvips.org"},
    {"Gumbo", "https://github.com/google/gumbo-parser"},
    {"Expat", "https://libexpat.github.io"},
    {"PCRE2", "https://www.pcre.org"},
    {"utf8proc", "https://juliastrings.github.io/utf8proc/"},
    {"libmagic", "https://www.darwinsys.com/file/"},
    {"libarchive", "https://www.libarchive.org"},
    {"libcurl", "https://curl.se/libcurl/"},
    {"libxlsxwriter", "https://libxlsxwriter.github.io"},
    {"libsecret", "https://wiki.gnome.org/Projects/Libsecret"},
    {"CLI11", "https://github.com/CLIUtils/CLI11"},
    {"spdlog", "https://github.com/gabime/spdlog"},
    {"{fmt}", "https://fmt.dev"},
    {"FreeType", "https://freetype.org"},
    {"HarfBuzz", "https://harfbuzz.github.io"},
    {"Noto Color Emoji", "https://fonts.google.com/noto/specimen/Noto+Color+Emoji"},
    {"Carlito", "https://github.com/googlefonts/carlito"},
    {"Adwaita icon theme", "https://gitlab.gnome.org/GNOME/adwaita-icon-theme"},
}
%>
<font face="{{ conf.HistoryFontName }}" size="2">
<table cellpadding="0" cellspacing="0"><tr>
<td valign="top"><img src="memory:{{ get("icon", "parlaverse.png") }}" /></td><td width="10"></td>
<td valign="top">
<b>{{ conf.Title }} version {{ conf.Version }}, {{ conf.VersionDate }}.</b><br /><br />
{{ conf.Title }} is free open-source software, distributed under the MIT licence.<br /><br />
%if get("licences"):
The licences of the works it includes are listed in <a href="{{ licences }}"><font color="{{ conf.LinkColour }}">3rd-party licenses.txt</font></a>.<br /><br />
%endif
{{ conf.Title }} is built with these open-source components:
<ul>
%for _, c in ipairs(components):
  <li><a href="{{ c[2] }}"><font color="{{ conf.LinkColour }}">{{ c[1] }}</font></a></li>
%endfor
</ul>
</td></tr></table>
</font>
