-- base: tiny
-- Rows with NULL in every column but the key, in every table the program
-- reads. The account row gets id 0, so that it is the one read first.
INSERT INTO Accounts (id) VALUES (0);
INSERT INTO Contacts (id) VALUES (92001);
INSERT INTO ContactGroups (id) VALUES (92002);
INSERT INTO Conversations (id) VALUES (92003);
INSERT INTO Participants (id) VALUES (92004);
INSERT INTO Participants (id, convo_id) VALUES (92005, 92003);
INSERT INTO Chats (id) VALUES (92006);
INSERT INTO ChatMembers (id) VALUES (92007);
INSERT INTO Messages (id) VALUES (92008);
INSERT INTO Messages (id, convo_id) VALUES (92009, 92003);
INSERT INTO Messages (id, convo_id, type) VALUES (92010, 92003, 61);
INSERT INTO Transfers (id) VALUES (92011);
INSERT INTO SMSes (id) VALUES (92012);
INSERT INTO Calls (id) VALUES (92013);
INSERT INTO CallMembers (id) VALUES (92014);
INSERT INTO Videos (id) VALUES (92015);
INSERT INTO Voicemails (id) VALUES (92016);
INSERT INTO MediaDocuments (id) VALUES (92017);
INSERT INTO AppSchemaVersion (ClientVersion, SQLiteSchemaVersion, SchemaUpdateType) VALUES ('', 0, 0);
