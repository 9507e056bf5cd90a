-- base: empty
-- A client file with only three tables, each with a few of its columns:
-- no Contacts, Participants, Transfers, SMSes, Calls, Chats, and Messages
-- without type codes, guid or chatname.
CREATE TABLE Accounts (id INTEGER NOT NULL PRIMARY KEY, skypename TEXT, fullname TEXT);
CREATE TABLE Conversations (id INTEGER NOT NULL PRIMARY KEY, identity TEXT, type INTEGER, displayname TEXT);
CREATE TABLE Messages (id INTEGER NOT NULL PRIMARY KEY, convo_id INTEGER, author TEXT, timestamp INTEGER, body_xml TEXT);
INSERT INTO Accounts VALUES (1, 'old.timer', 'Old Timer');
INSERT INTO Conversations VALUES (2, 'pen.pal', 1, 'Pen Pal'), (3, '#old.timer/$pen.pal;0011223344556677', 2, NULL);
INSERT INTO Messages VALUES
  (4, 2, 'pen.pal', 1100000000, 'hello from 2004'),
  (5, 2, 'old.timer', 1100000060, 'hi <b>there</b>'),
  (6, 3, 'pen.pal', 1100000120, 'a message in a chat without a name'),
  (7, 99, 'pen.pal', 1100000180, 'a message of a chat that does not exist');
