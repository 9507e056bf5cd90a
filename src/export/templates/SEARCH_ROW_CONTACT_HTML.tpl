%if count == 1 and result_count > 1:
<tr><td colspan="2"><hr /></td></tr>
%endif
<tr>
  <td align="right" valign="top"><font color="{{ conf.DisabledColour }}">{{ result_count }}</font></td>
  <td><a href="contact:{{ contact.id }}"><font color="{{ conf.LinkColour }}">{{! pattern_replace(escape(contact.name)) }}</font></a>
  <table>
%for _, f in ipairs(fields_filled):
    <tr><td nowrap align="right" valign="top"><font color="{{ conf.DisabledColour }}">{{ f[1] }}</font></td><td>&nbsp;</td><td>{{! f[2] }}</td></tr>
%endfor
  </table>
  </td>
</tr>
