<tr>
  <td align="right" valign="top"><a href="table:{{ table.name }}:{{ count }}"><font color="{{ conf.LinkColour }}">{{ count }}</font></a></td>
%for i, col in ipairs(table.columns):
  <td valign="top">{{! pattern_replace(escape(cell_text(row, i))) }}</td>
%endfor
</tr>
