<br /><br /><a name="{{ table.name }}"><b>Table {{ table.name }}:</b></a><br />
<table border="1" cellpadding="4" cellspacing="0" width="1000">
<tr><th>#</th>
%for _, col in ipairs(table.columns):
<th>{{ col }}</th>
%endfor
</tr>
