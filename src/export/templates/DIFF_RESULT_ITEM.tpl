<a href="{{ chat.identity }}"><font color="{{ conf.LinkColour }}">{{ chat.title_long }}</font></a>
