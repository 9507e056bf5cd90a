[{{ format_local(m.timestamp, "%Y-%m-%d %H:%M:%S") }}] {{ db.get_author_name(m) }}: {{ parser.parse(m, nil, {format="text"}) or "" }}
