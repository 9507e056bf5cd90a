-- base: empty
-- An SQLite file of another program: no Skype table at all.
CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, body TEXT, created INTEGER);
CREATE TABLE tags (note_id INTEGER REFERENCES notes(id), tag TEXT);
INSERT INTO notes VALUES (1, 'Groceries', 'milk, eggs', 1500000000), (2, 'Ideas', NULL, 1500000100);
INSERT INTO tags VALUES (1, 'home');
