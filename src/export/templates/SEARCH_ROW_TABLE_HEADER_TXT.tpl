<% local heading = "Table " .. table.name .. " (" .. plural("column", #table.columns) .. "):" %>

{{ heading }}
{{ string.rep("=", utf8.len(heading) or #heading) }}
