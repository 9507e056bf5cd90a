%if export:
<table class="quote"><tr><td><span>&#8223;</span></td><td><br /><span class="gray">{EMDASH} </span></td></tr></table>
%else:
<table cellpadding="0" cellspacing="0"><tr><td valign="top"><font color="{{ conf.DisabledColour }}" size="7">&quot;|</font></td><td><br /><font color="{{ conf.DisabledColour }}">{EMDASH} </font></td></tr></table>
%endif
