-- base: tiny
-- A Calls table whose ids are text carrying SQL, as a hostile file may have
-- them: chat 93000 has two calls, chat 93001 one, and the generated calls
-- stay. Deleting chat 93000 must delete exactly its two calls.
ALTER TABLE Calls RENAME TO Calls_generated;
CREATE TABLE Calls (id TEXT NOT NULL PRIMARY KEY, is_permanent INTEGER, begin_timestamp INTEGER,
                    host_identity TEXT, duration INTEGER, name TEXT, conv_dbid INTEGER);
INSERT INTO Calls SELECT id, is_permanent, begin_timestamp, host_identity, duration, name, conv_dbid
  FROM Calls_generated;
DROP TABLE Calls_generated;
INSERT INTO Conversations (id, is_permanent, identity, type, displayname)
  VALUES (93000, 1, 'hostile.caller', 1, 'Hostile caller'), (93001, 1, 'other.caller', 1, 'Other caller');
INSERT INTO Calls (id, is_permanent, begin_timestamp, duration, name, conv_dbid) VALUES
  ('0) OR (1=1', 1, 1600000000, 10, '1-1600000000', 93000),
  ('93002', 1, 1600000100, 20, '1-1600000100', 93000),
  ('1) OR id = (''93002''', 1, 1600000200, 30, '1-1600000200', 93001);
