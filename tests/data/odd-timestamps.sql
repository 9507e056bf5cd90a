-- base: tiny
-- Times no clock gave: zero, negative, the year 3000, NULL, ten times too
-- large (as in a real file), in messages, chats, transfers, calls and SMS.
INSERT INTO Conversations (id, is_permanent, identity, type, displayname, creation_timestamp, last_activity_timestamp)
VALUES (91000, 1, 'time.traveller', 1, 'Time traveller', -86400, 32503680000);
INSERT INTO Participants (id, is_permanent, convo_id, identity) VALUES
  (91001, 1, 91000, (SELECT skypename FROM Accounts LIMIT 1)), (91002, 1, 91000, 'time.traveller');
INSERT INTO Messages (id, is_permanent, convo_id, author, timestamp, timestamp__ms, type, chatmsg_type, body_xml, edited_timestamp) VALUES
  (91101, 1, 91000, 'time.traveller', 0, 0, 61, 3, 'at the epoch', NULL),
  (91102, 1, 91000, 'time.traveller', -1, -1000, 61, 3, 'one second before the epoch', NULL),
  (91103, 1, 91000, 'time.traveller', -2208988800, NULL, 61, 3, 'in 1900', NULL),
  (91104, 1, 91000, 'time.traveller', 32503680000, 32503680000000, 61, 3, 'in the year 3000', NULL),
  (91105, 1, 91000, 'time.traveller', NULL, NULL, 61, 3, 'without a time', NULL),
  (91106, 1, 91000, 'time.traveller', 13727168620, NULL, 61, 3, 'ten times too large', 0),
  (91107, 1, 91000, 'time.traveller', 1400000000, 1400000000000, 61, 3, 'edited before it was written', -5),
  (91108, 1, 91000, 'time.traveller', 9223372036854775807, NULL, 61, 3, 'the largest integer', NULL),
  (91109, 1, 91000, 'time.traveller', '2014-05-13', NULL, 61, 3, 'a time written as text', NULL),
  (91110, 1, 91000, 'time.traveller', 1400000000.75, NULL, 61, 3, 'a time with a fraction', NULL);
INSERT INTO Transfers (id, is_permanent, type, partner_handle, status, starttime, finishtime, filename, filesize, convo_id)
VALUES (91201, 1, 2, 'time.traveller', 8, 32503680000, -1, 'later.txt', '12', 91000);
INSERT INTO Calls (id, is_permanent, begin_timestamp, duration, name, conv_dbid) VALUES (91301, 1, -86400, -30, '1--86400', 91000);
INSERT INTO SMSes (id, is_permanent, type, status, timestamp, body, target_numbers) VALUES (91401, 1, 2, 6, 13727168620, 'sent from the future', '+3725550000');
INSERT INTO Contacts (id, is_permanent, type, skypename, fullname, birthday, lastonline_timestamp, profile_timestamp) VALUES
  (91501, 1, 1, 'time.traveller', 'Time Traveller', 30000229, -1, 32503680000);
