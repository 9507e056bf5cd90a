<%
-- "table" is the name of the target table here, so lists are joined by hand.
local function join(items, sep)
    local out = ""
    for i, item in ipairs(items) do out = out .. (i > 1 and sep or "") .. item end
    return out
end
local function oneline(text)
    local result = string.gsub(text, "\r\n?", " ")
    result = string.gsub(result, "\n", " ")
    return result
end
local names = {}
for i, name in enumerate(columns) do names[i] = format_sql_name(name) end
local name_list = join(names, ", ")
local target = format_sql_name(table)
local create = isdef("create_sql") and create_sql or nil
%>
-- {{ title }}.
-- Source: {{ db.filename }}.
-- Exported with {{ conf.Title }} on {{ format_local(now(), "%d.%m.%Y %H:%M") }}.
%if sql and sql ~= "":
-- SQL: {{ oneline(sql) }}
%endif
%if create and create ~= "":
{{ (string.gsub(create, "[%s;]+$", "")) }};
%endif

%for row in rows:
<%
local values = {}
for i, name in enumerate(columns) do values[i] = format_sql_value(row, name) end
%>
INSERT INTO {{ target }} ({{ name_list }}) VALUES ({{ join(values, ", ") }});
%endfor
