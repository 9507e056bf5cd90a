-- base: tiny
-- The program's own shared-files table with paths that must never be
-- followed: absolute ones and ones that climb out of the share folder.
CREATE TABLE _options_ (name TEXT PRIMARY KEY, value NOT NULL);
CREATE TABLE _shared_files_ (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, convo_id INTEGER NOT NULL, msg_id INTEGER NOT NULL, docid TEXT, url TEXT, author TEXT NOT NULL, category TEXT, mimetype TEXT, filesize INTEGER NOT NULL DEFAULT 0, filename TEXT NOT NULL, filepath TEXT NOT NULL);
INSERT INTO _shared_files_ (convo_id, msg_id, docid, url, author, category, mimetype, filesize, filename, filepath)
SELECT convo_id, id, 'docid-absolute', 'https://api.asm.skype.com/v1/objects/0-weu-d1-absolute', author, 'image', 'image/png', 10, 'passwd.png', '/etc/passwd'
  FROM Messages WHERE type = 201 ORDER BY id LIMIT 1;
INSERT INTO _shared_files_ (convo_id, msg_id, docid, url, author, category, mimetype, filesize, filename, filepath)
SELECT convo_id, id, 'docid-climbing', 'https://api.asm.skype.com/v1/objects/0-weu-d1-climbing', author, 'image', 'image/png', 10, 'up.png', '../../../../../etc/passwd'
  FROM Messages WHERE type = 201 ORDER BY id LIMIT 1 OFFSET 1;
INSERT INTO _shared_files_ (convo_id, msg_id, docid, url, author, category, mimetype, filesize, filename, filepath)
SELECT convo_id, id, 'docid-inner-climb', NULL, author, 'file', 'text/plain', 10, 'inner.txt', 'sub/../../outside.txt'
  FROM Messages WHERE type = 201 ORDER BY id LIMIT 1 OFFSET 2;
INSERT INTO _shared_files_ (convo_id, msg_id, docid, url, author, category, mimetype, filesize, filename, filepath)
SELECT convo_id, id, 'docid-windows', NULL, author, 'file', 'text/plain', 10, 'win.ini', 'C:\Windows\win.ini'
  FROM Messages WHERE type = 201 ORDER BY id LIMIT 1 OFFSET 3;
INSERT INTO _shared_files_ (convo_id, msg_id, docid, url, author, category, mimetype, filesize, filename, filepath)
SELECT convo_id, id, 'docid-plain', NULL, author, 'image', 'image/png', 10, 'fine.png', 'fine.png'
  FROM Messages WHERE type = 201 ORDER BY id LIMIT 1 OFFSET 4;
