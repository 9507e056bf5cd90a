<font face="{{ conf.HistoryFontName }}" size="2">Results for "{{ text }}" from {{ fromtext }}:
%if fromtext ~= "all tables":
<br /><br />
<table width="600">
%endif
