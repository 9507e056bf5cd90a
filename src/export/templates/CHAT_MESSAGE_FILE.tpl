Sent {{ plural("file", #files, {numbers=false}) }}
%for i, f in enumerate(files):
%if f.url:
 <a href="{{ f.url }}" target="_blank">{{ f.filename }}</a>{{ i < #files and "," or "." }}
%else:
 <span class="filename">{{ f.filename }}</span>{{ i < #files and "," or "." }}
%endif
%endfor
