-- base: tiny
-- Message bodies and values no reader may trust: broken markup, markup that
-- carries script, bytes that are not UTF-8, a 2 MB body. Each row's comment
-- says what it holds; tests/data/README.md says what each must get.
INSERT INTO Conversations (id, is_permanent, identity, type, displayname, creation_timestamp, last_activity_timestamp)
VALUES (90000, 1, '#hostile/$0123456789abcdef', 2, 'Hostile <b>bodies</b> & co', 1400000000, 1400000100);
INSERT INTO Participants (id, is_permanent, convo_id, identity) VALUES
  (90001, 1, 90000, (SELECT skypename FROM Accounts LIMIT 1)),
  (90002, 1, 90000, 'mallory'),
  (90003, 1, 90000, CAST(X'6576C3A9FF' AS TEXT));  -- identity that is not UTF-8

INSERT INTO Messages (id, is_permanent, convo_id, chatname, author, from_dispname, timestamp, type, chatmsg_type, body_xml) VALUES
  -- not well-formed: unclosed and crossed tags
  (90101, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000001, 61, 3, '<b>bold <i>crossed</b> tags</i> and <unclosed'),
  -- a stray ampersand breaks the XML until it is escaped
  (90102, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000002, 61, 3, 'Tom & Jerry <b>forever</b>'),
  -- control characters: NUL is cut by the SQL text, so BEL, VT, ESC and DEL stand in
  (90103, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000003, 61, 3, 'bell' || char(7) || ' tab' || char(9) || ' vt' || char(11) || ' esc' || char(27) || ' del' || char(127) || ' end'),
  -- TEXT that is not UTF-8 (Latin-1 "Héllo" and a lone 0xFF)
  (90104, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', CAST(X'4DE96C6C' AS TEXT), 1400000004, 61, 3, CAST(X'48E96C6C6F20FF' AS TEXT)),
  -- a BLOB where text belongs, not UTF-8 either
  (90105, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000005, 61, 3, X'3C623E6869E93C2F623EC328'),
  -- script element
  (90106, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000006, 61, 3, '<script>alert(document.cookie)</script>hello'),
  -- event handler attribute
  (90107, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000007, 61, 3, '<img src="x" onerror="alert(1)"/><b onmouseover="alert(2)">hover</b>'),
  -- javascript: link, also with entity-hidden and upper-case schemes
  (90108, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000008, 61, 3, '<a href="javascript:alert(1)">click</a> <a href="JaVaScRiPt:alert(2)">two</a> <a href="&#106;avascript:alert(3)">three</a>'),
  -- file: link
  (90109, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000009, 61, 3, '<a href="file:///etc/passwd">passwords</a>'),
  -- a 2 MB body of one word
  (90110, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000010, 61, 3, printf('%.*c', 2097152, 'x')),
  -- shared picture whose address is a script, in a quote whose author name carries markup
  (90111, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000011, 201, 7, '<URIObject type="Picture.1" uri="javascript:alert(1)"><OriginalName v="&lt;img src=x onerror=alert(1)&gt;.png"/></URIObject>'),
  (90112, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000012, 61, 3, '<quote author="mallory" authorname="&lt;script&gt;alert(1)&lt;/script&gt;" timestamp="x1"><legacyquote>[1] x: </legacyquote>quoted</quote>reply'),
  -- SMS markup whose text carries markup and whose chunks are out of order
  (90113, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000013, 64, 7, '<sms alt="&lt;script&gt;"><failurereason>4</failurereason><body><chunk id="1">world</chunk><chunk id="x">?</chunk><chunk id="0">hello </chunk></body></sms>'),
  -- a file message whose transfer row names a file with markup and a path that climbs out
  (90114, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000014, 68, 7, '<files><file index="0" size="-5">&lt;script&gt;.txt</file><file index="zz">bad index</file></files>'),
  -- an empty body and a NULL body
  (90115, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000015, 61, 3, ''),
  (90116, 1, 90000, '#hostile/$0123456789abcdef', 'mallory', 'Mallory', 1400000016, 61, 3, NULL);

UPDATE Messages SET guid = X'00FF00FF' WHERE id = 90114;
INSERT INTO Transfers (id, is_permanent, type, partner_handle, partner_dispname, status, starttime, filepath, filename, filesize, chatmsg_guid, chatmsg_index, convo_id) VALUES
  (90201, 1, 2, 'mallory', '<b>Mallory</b>', 8, 1400000014, '../../../../etc/passwd', '<script>alert(1)</script>.txt', 'many', X'00FF00FF', 0, 90000);

-- a contact whose profile fields are not UTF-8 and carry markup
INSERT INTO Contacts (id, is_permanent, type, skypename, fullname, about, avatar_image) VALUES
  (90301, 1, 1, 'mallory', CAST(X'4D616C6CF27279' AS TEXT), '<script>alert(1)</script>', X'00FFD8FFE000104A464946');
