<%
local function link(db)
    if db.is_archive then return escape(db.name) end
    return '<a href="' .. escape(db.filename) .. '"><font color="' .. escape(conf.LinkColour) .. '">' .. escape(db.filename) .. '</font></a>'
end
%>
From {{! link(db1) }} into {{! link(db2) }}:
