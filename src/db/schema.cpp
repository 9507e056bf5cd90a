/*
 * Looks up the SQLite CREATE TABLE text for a table from its lower-case name. The statements sit
 * in two constant lists, one for the client's own tables and one for the tables whose names are
 * wrapped in underscores, each built on first use and then shared by reference. A lookup goes
 * through the client list first, then the internal one, and gives an empty optional when neither
 * has the name. Nothing here opens or changes a database: a caller gets SQL text and has to run it
 * itself. The functions can be called in any order.
 */
#include "db/schema.h"

namespace parlaverse {

// Pairs each client table's lower-case name with its full CREATE TABLE text. The key is the table
// name from the SQL put into lower case, so "appschemaversion" stands beside CREATE TABLE
// AppSchemaVersion; a new entry has to follow this or create_statement cannot find it by its
// lowered name. The order is nearly alphabetical but not quite: "conversationviews" comes before
// "conversations", so a binary search over the list could miss entries. The statements have no IF
// NOT EXISTS, so running one where the table already exists is an error, and no closing semicolon,
// so joining several into one script needs separators added.
const std::vector<std::pair<std::string_view, std::string_view>>& create_statements() {
    // Being a function-local static, the list is built once, on the first call, and C++ makes
    // other threads wait until that is done; it can also be used from another file's static
    // initialiser. Adjacent string literals join into one statement with nothing between them, so
    // the comma that ends a piece matters. Without the one after "is_permanent INTEGER", SQLite
    // would read "status INTEGER" as more words of the type, and the status column would vanish
    // without an error. Column types matter too: Transfers.filesize is TEXT, so a stored 1024
    // comes back as the text '1024'.
    static const std::vector<std::pair<std::string_view, std::string_view>> statements = {
        {"accounts",
         "CREATE TABLE Accounts (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "status INTEGER, pwdchangestatus INTEGER, logoutreason INTEGER, commitstatus INTEGER, "
         "suggested_skypename TEXT, skypeout_balance_currency TEXT, skypeout_balance INTEGER, "
         "skypeout_precision INTEGER, skypein_numbers TEXT, subscriptions TEXT, "
         "cblsyncstatus INTEGER, contactssyncstatus INTEGER, offline_callforward TEXT, "
         "chat_policy INTEGER, skype_call_policy INTEGER, pstn_call_policy INTEGER, "
         "avatar_policy INTEGER, buddycount_policy INTEGER, timezone_policy INTEGER, "
         "webpresence_policy INTEGER, phonenumbers_policy INTEGER, voicemail_policy INTEGER, "
         "authrequest_policy INTEGER, ad_policy INTEGER, partner_optedout TEXT, "
         "service_provider_info TEXT, registration_timestamp INTEGER, "
         "nr_of_other_instances INTEGER, partner_channel_status TEXT, flamingo_xmpp_status INTEGER, "
         "federated_presence_policy INTEGER, liveid_membername TEXT, "
         "roaming_history_enabled INTEGER, cobrand_id INTEGER, shortcircuit_sync INTEGER, "
         "signin_name TEXT, read_receipt_optout INTEGER, hidden_expression_tabs TEXT, "
         "owner_under_legal_age INTEGER, type INTEGER, skypename TEXT, pstnnumber TEXT, "
         "fullname TEXT, birthday INTEGER, gender INTEGER, languages TEXT, country TEXT, "
         "province TEXT, city TEXT, phone_home TEXT, phone_office TEXT, phone_mobile TEXT, "
         "emails TEXT, homepage TEXT, about TEXT, profile_timestamp INTEGER, "
         "received_authrequest TEXT, displayname TEXT, refreshing INTEGER, given_authlevel INTEGER, "
         "aliases TEXT, authreq_timestamp INTEGER, mood_text TEXT, timezone INTEGER, "
         "nrof_authed_buddies INTEGER, ipcountry TEXT, given_displayname TEXT, "
         "availability INTEGER, lastonline_timestamp INTEGER, capabilities BLOB, avatar_image BLOB, "
         "assigned_speeddial TEXT, lastused_timestamp INTEGER, authrequest_count INTEGER, "
         "assigned_comment TEXT, alertstring TEXT, avatar_timestamp INTEGER, "
         "mood_timestamp INTEGER, rich_mood_text TEXT, synced_email BLOB, set_availability INTEGER, "
         "options_change_future BLOB, msa_pmn TEXT, authorized_time INTEGER, sent_authrequest TEXT, "
         "sent_authrequest_time INTEGER, sent_authrequest_serial INTEGER, buddyblob BLOB, "
         "cbl_future BLOB, node_capabilities INTEGER, node_capabilities_and INTEGER, "
         "revoked_auth INTEGER, added_in_shared_group INTEGER, in_shared_group INTEGER, "
         "authreq_history BLOB, profile_attachments BLOB, stack_version INTEGER, "
         "offline_authreq_id INTEGER, verified_email BLOB, verified_company BLOB, uses_jcs INTEGER, "
         "forward_starttime INTEGER)"},
        {"alerts",
         "CREATE TABLE Alerts (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "timestamp INTEGER, partner_name TEXT, is_unseen INTEGER, partner_id INTEGER, "
         "partner_event TEXT, partner_history TEXT, partner_header TEXT, partner_logo TEXT, "
         "message_content TEXT, message_footer TEXT, meta_expiry INTEGER, "
         "message_header_caption TEXT, message_header_title TEXT, message_header_subject TEXT, "
         "message_header_cancel TEXT, message_header_later TEXT, message_button_caption TEXT, "
         "message_button_uri TEXT, message_type INTEGER, window_size INTEGER, "
         "notification_id INTEGER, extprop_hide_from_history INTEGER, chatmsg_guid BLOB, "
         "event_flags INTEGER)"},
        {"appschemaversion",
         "CREATE TABLE AppSchemaVersion (ClientVersion TEXT NOT NULL, "
         "SQLiteSchemaVersion INTEGER NOT NULL, SchemaUpdateType INTEGER NOT NULL)"},
        {"callhandlers",
         "CREATE TABLE CallHandlers (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER)"},
        {"callmembers",
         "CREATE TABLE CallMembers (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "identity TEXT, dispname TEXT, languages TEXT, call_duration INTEGER, "
         "price_per_minute INTEGER, price_precision INTEGER, price_currency TEXT, "
         "payment_category TEXT, type INTEGER, status INTEGER, failurereason INTEGER, "
         "sounderror_code INTEGER, soundlevel INTEGER, pstn_statustext TEXT, pstn_feedback TEXT, "
         "forward_targets TEXT, forwarded_by TEXT, debuginfo TEXT, videostatus INTEGER, "
         "target_identity TEXT, mike_status INTEGER, is_read_only INTEGER, quality_status INTEGER, "
         "call_name TEXT, transfer_status INTEGER, transfer_active INTEGER, transferred_by TEXT, "
         "transferred_to TEXT, guid TEXT, next_redial_time INTEGER, nrof_redials_done INTEGER, "
         "nrof_redials_left INTEGER, transfer_topic TEXT, real_identity TEXT, "
         "start_timestamp INTEGER, is_conference INTEGER, quality_problems TEXT, "
         "identity_type INTEGER, country TEXT, creation_timestamp INTEGER, stats_xml TEXT, "
         "is_premium_video_sponsor INTEGER, is_multiparty_video_capable INTEGER, "
         "recovery_in_progress INTEGER, fallback_in_progress INTEGER, nonse_word TEXT, "
         "nr_of_delivered_push_notifications INTEGER, call_session_guid TEXT, version_string TEXT, "
         "ip_address TEXT, is_video_codec_compatible INTEGER, group_calling_capabilities INTEGER, "
         "mri_identity TEXT, is_seamlessly_upgraded_call INTEGER, voicechannel INTEGER, "
         "video_count_changed INTEGER, is_active_speaker INTEGER, dominant_speaker_rank INTEGER, "
         "participant_sponsor TEXT, content_sharing_role INTEGER, endpoint_details TEXT, "
         "pk_status INTEGER, call_db_id INTEGER, prime_status INTEGER, "
         "light_weight_meeting_role INTEGER, capabilities INTEGER, endpoint_type INTEGER, "
         "accepted_by TEXT, is_server_muted INTEGER, admit_failure_reason INTEGER)"},
        {"calls",
         "CREATE TABLE Calls (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "begin_timestamp INTEGER, topic TEXT, is_muted INTEGER, is_unseen_missed INTEGER, "
         "host_identity TEXT, is_hostless INTEGER, mike_status INTEGER, duration INTEGER, "
         "soundlevel INTEGER, access_token TEXT, active_members INTEGER, is_active INTEGER, "
         "name TEXT, video_disabled INTEGER, joined_existing INTEGER, server_identity TEXT, "
         "vaa_input_status INTEGER, is_incoming INTEGER, is_conference INTEGER, is_on_hold INTEGER, "
         "start_timestamp INTEGER, quality_problems TEXT, current_video_audience TEXT, "
         "premium_video_status INTEGER, premium_video_is_grace_period INTEGER, "
         "is_premium_video_sponsor INTEGER, premium_video_sponsor_list TEXT, technology INTEGER, "
         "max_videoconfcall_participants INTEGER, optimal_remote_videos_in_conference INTEGER, "
         "message_id TEXT, status INTEGER, thread_id TEXT, leg_id TEXT, conversation_type TEXT, "
         "datachannel_object_id INTEGER, endpoint_details TEXT, caller_mri_identity TEXT, "
         "member_count_changed INTEGER, transfer_status INTEGER, transfer_failure_reason INTEGER, "
         "old_members BLOB, partner_handle TEXT, partner_dispname TEXT, type INTEGER, "
         "failurereason INTEGER, failurecode INTEGER, pstn_number TEXT, old_duration INTEGER, "
         "conf_participants BLOB, pstn_status TEXT, members BLOB, conv_dbid INTEGER, "
         "is_server_muted INTEGER, forwarding_destination_type TEXT, incoming_type TEXT, "
         "onbehalfof_mri TEXT, transferor_mri TEXT, light_weight_meeting_count_changed INTEGER)"},
        {"chatmembers",
         "CREATE TABLE ChatMembers (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "chatname TEXT, identity TEXT, role INTEGER, is_active INTEGER, cur_activities INTEGER, "
         "adder TEXT)"},
        {"chats",
         "CREATE TABLE Chats (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, name TEXT, "
         "timestamp INTEGER, adder TEXT, type INTEGER, posters TEXT, participants TEXT, topic TEXT, "
         "activemembers TEXT, friendlyname TEXT, alertstring TEXT, is_bookmarked INTEGER, "
         "activity_timestamp INTEGER, mystatus INTEGER, passwordhint TEXT, description TEXT, "
         "options INTEGER, picture BLOB, guidelines TEXT, dialog_partner TEXT, myrole INTEGER, "
         "applicants TEXT, banned_users TEXT, topic_xml TEXT, name_text TEXT, "
         "unconsumed_suppressed_msg INTEGER, unconsumed_normal_msg INTEGER, "
         "unconsumed_elevated_msg INTEGER, unconsumed_msg_voice INTEGER, state_data BLOB, "
         "lifesigns INTEGER, last_change INTEGER, first_unread_message INTEGER, pk_type INTEGER, "
         "dbpath TEXT, split_friendlyname TEXT, conv_dbid INTEGER)"},
        {"contactgroups",
         "CREATE TABLE ContactGroups (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "type_old INTEGER, given_displayname TEXT, nrofcontacts INTEGER, "
         "nrofcontacts_online INTEGER, custom_group_id INTEGER, type INTEGER, associated_chat TEXT, "
         "proposer TEXT, description TEXT, members TEXT, cbl_id INTEGER, cbl_blob BLOB, "
         "fixed INTEGER, keep_sharedgroup_contacts INTEGER, chats TEXT, extprop_is_hidden INTEGER, "
         "extprop_sortorder_value INTEGER, extprop_is_expanded INTEGER, given_sortorder INTEGER, "
         "abch_guid TEXT)"},
        {"contacts",
         "CREATE TABLE Contacts (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "type INTEGER, skypename TEXT, pstnnumber TEXT, aliases TEXT, fullname TEXT, "
         "birthday INTEGER, gender INTEGER, languages TEXT, country TEXT, province TEXT, city TEXT, "
         "phone_home TEXT, phone_office TEXT, phone_mobile TEXT, emails TEXT, hashed_emails TEXT, "
         "homepage TEXT, about TEXT, avatar_image BLOB, mood_text TEXT, rich_mood_text TEXT, "
         "timezone INTEGER, capabilities BLOB, profile_timestamp INTEGER, "
         "nrof_authed_buddies INTEGER, ipcountry TEXT, avatar_timestamp INTEGER, "
         "mood_timestamp INTEGER, received_authrequest TEXT, authreq_timestamp INTEGER, "
         "lastonline_timestamp INTEGER, availability INTEGER, displayname TEXT, refreshing INTEGER, "
         "given_authlevel INTEGER, given_displayname TEXT, assigned_speeddial TEXT, "
         "assigned_comment TEXT, alertstring TEXT, lastused_timestamp INTEGER, "
         "authrequest_count INTEGER, assigned_phone1 TEXT, assigned_phone1_label TEXT, "
         "assigned_phone2 TEXT, assigned_phone2_label TEXT, assigned_phone3 TEXT, "
         "assigned_phone3_label TEXT, buddystatus INTEGER, isauthorized INTEGER, "
         "popularity_ord INTEGER, external_id TEXT, external_system_id TEXT, isblocked INTEGER, "
         "authorization_certificate BLOB, certificate_send_count INTEGER, "
         "account_modification_serial_nr INTEGER, saved_directory_blob BLOB, nr_of_buddies INTEGER, "
         "server_synced INTEGER, contactlist_track INTEGER, last_used_networktime INTEGER, "
         "authorized_time INTEGER, sent_authrequest TEXT, sent_authrequest_time INTEGER, "
         "sent_authrequest_serial INTEGER, buddyblob BLOB, cbl_future BLOB, "
         "node_capabilities INTEGER, revoked_auth INTEGER, added_in_shared_group INTEGER, "
         "in_shared_group INTEGER, authreq_history BLOB, profile_attachments BLOB, "
         "stack_version INTEGER, offline_authreq_id INTEGER, node_capabilities_and INTEGER, "
         "authreq_crc INTEGER, authreq_src INTEGER, pop_score INTEGER, authreq_nodeinfo BLOB, "
         "main_phone TEXT, unified_servants TEXT, phone_home_normalized TEXT, "
         "phone_office_normalized TEXT, phone_mobile_normalized TEXT, "
         "sent_authrequest_initmethod INTEGER, authreq_initmethod INTEGER, verified_email BLOB, "
         "verified_company BLOB, sent_authrequest_extrasbitmask INTEGER, liveid_cid TEXT, "
         "extprop_seen_birthday INTEGER, extprop_sms_target INTEGER, extprop_external_data TEXT, "
         "is_auto_buddy INTEGER, group_membership INTEGER, is_mobile INTEGER, is_trusted INTEGER, "
         "avatar_url TEXT, firstname TEXT, lastname TEXT, network_availability INTEGER, "
         "avatar_url_new TEXT, avatar_hiresurl TEXT, avatar_hiresurl_new TEXT, profile_json TEXT, "
         "profile_etag TEXT, dirblob_last_search_time INTEGER, mutual_friend_count INTEGER)"},
        {"contentsharings",
         "CREATE TABLE ContentSharings (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "call_id INTEGER, identity TEXT, status INTEGER, sharing_id TEXT, state TEXT, "
         "failurereason INTEGER, failurecode INTEGER, failuresubcode INTEGER)"},
        {"conversationviews",
         "CREATE TABLE ConversationViews (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "view_id INTEGER)"},
        {"conversations",
         "CREATE TABLE Conversations (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "identity TEXT, type INTEGER, live_host TEXT, live_is_hostless INTEGER, "
         "live_call_technology INTEGER, optimal_remote_videos_in_conference INTEGER, "
         "live_start_timestamp INTEGER, live_is_muted INTEGER, "
         "max_videoconfcall_participants INTEGER, alert_string TEXT, is_bookmarked INTEGER, "
         "is_blocked INTEGER, given_displayname TEXT, displayname TEXT, local_livestatus INTEGER, "
         "inbox_timestamp INTEGER, inbox_message_id INTEGER, last_message_id INTEGER, "
         "unconsumed_suppressed_messages INTEGER, unconsumed_normal_messages INTEGER, "
         "unconsumed_elevated_messages INTEGER, unconsumed_messages_voice INTEGER, "
         "active_vm_id INTEGER, context_horizon INTEGER, consumption_horizon INTEGER, "
         "consumption_horizon__ms INTEGER, last_activity_timestamp INTEGER, "
         "active_invoice_message INTEGER, spawned_from_convo_id INTEGER, pinned_order INTEGER, "
         "creator TEXT, creation_timestamp INTEGER, my_status INTEGER, opt_joining_enabled INTEGER, "
         "opt_moderated INTEGER, opt_access_token TEXT, opt_entry_level_rank INTEGER, "
         "opt_disclose_history INTEGER, opt_history_limit_in_days INTEGER, "
         "opt_admin_only_activities INTEGER, passwordhint TEXT, meta_name TEXT, meta_topic TEXT, "
         "meta_guidelines TEXT, meta_picture BLOB, picture TEXT, is_p2p_migrated INTEGER, "
         "migration_instructions_posted INTEGER, premium_video_status INTEGER, "
         "premium_video_is_grace_period INTEGER, guid TEXT, dialog_partner TEXT, "
         "meta_description TEXT, premium_video_sponsor_list TEXT, mcr_caller TEXT, "
         "chat_dbid INTEGER, history_horizon INTEGER, history_sync_state TEXT, thread_version TEXT, "
         "consumption_horizon_set_at INTEGER, alt_identity TEXT, in_migrated_thread_since INTEGER, "
         "awareness_liveState TEXT, join_url TEXT, reaction_thread TEXT, parent_thread TEXT, "
         "consumption_horizon_rid INTEGER, consumption_horizon_crc INTEGER, "
         "consumption_horizon_bookmark INTEGER, client_id TEXT, last_synced_message_id INTEGER, "
         "last_synced_message_version INTEGER, last_synced_days INTEGER, version INTEGER, "
         "endpoint_details TEXT, extprop_profile_height INTEGER, extprop_chat_width INTEGER, "
         "extprop_chat_left_margin INTEGER, extprop_chat_right_margin INTEGER, "
         "extprop_entry_height INTEGER, extprop_windowpos_x INTEGER, extprop_windowpos_y INTEGER, "
         "extprop_windowpos_w INTEGER, extprop_windowpos_h INTEGER, "
         "extprop_window_maximized INTEGER, extprop_window_detached INTEGER, "
         "extprop_pinned_order INTEGER, extprop_new_in_inbox INTEGER, extprop_tab_order INTEGER, "
         "extprop_video_layout INTEGER, extprop_video_chat_height INTEGER, "
         "extprop_chat_avatar INTEGER, extprop_consumption_timestamp INTEGER, "
         "extprop_form_visible INTEGER, extprop_recovery_mode INTEGER, "
         "extprop_translator_enabled INTEGER, extprop_translator_call_my_lang TEXT, "
         "extprop_translator_call_other_lang TEXT, extprop_translator_chat_my_lang TEXT, "
         "extprop_translator_chat_other_lang TEXT, extprop_conversation_first_unread_emote INTEGER, "
         "datachannel_object_id INTEGER, invite_status INTEGER, highlights_follow_pending TEXT, "
         "highlights_follow_waiting TEXT, highlights_add_pending TEXT, highlights_add_waiting TEXT)"},
        {"datachannels",
         "CREATE TABLE DataChannels (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "status INTEGER)"},
        {"dbmeta",
         "CREATE TABLE DbMeta (key TEXT NOT NULL PRIMARY KEY, value TEXT)"},
        {"legacymessages",
         "CREATE TABLE LegacyMessages (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER)"},
        {"lightweightmeetings",
         "CREATE TABLE LightWeightMeetings (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "call_id INTEGER, status INTEGER, state TEXT, failurereason INTEGER, failurecode INTEGER, "
         "failuresubcode INTEGER)"},
        {"mediadocuments",
         "CREATE TABLE MediaDocuments (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "storage_document_id INTEGER, status INTEGER, doc_type INTEGER, uri TEXT, "
         "original_name TEXT, title TEXT, description TEXT, thumbnail_url TEXT, web_url TEXT, "
         "mime_type TEXT, type TEXT, service TEXT, consumption_status INTEGER, convo_id INTEGER, "
         "message_id INTEGER, sending_status INTEGER, ams_id TEXT)"},
        {"messageannotations",
         "CREATE TABLE MessageAnnotations (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "message_id INTEGER, type INTEGER, key TEXT, value TEXT, author TEXT, timestamp INTEGER, "
         "status INTEGER)"},
        {"messages",
         "CREATE TABLE Messages (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "chatname TEXT, timestamp INTEGER, author TEXT, from_dispname TEXT, chatmsg_type INTEGER, "
         "identities TEXT, leavereason INTEGER, body_xml TEXT, chatmsg_status INTEGER, "
         "body_is_rawxml INTEGER, edited_by TEXT, edited_timestamp INTEGER, newoptions INTEGER, "
         "newrole INTEGER, dialog_partner TEXT, oldoptions INTEGER, guid BLOB, convo_id INTEGER, "
         "type INTEGER, sending_status INTEGER, param_key INTEGER, param_value INTEGER, "
         "reason TEXT, error_code INTEGER, consumption_status INTEGER, author_was_live INTEGER, "
         "participant_count INTEGER, pk_id INTEGER, crc INTEGER, remote_id INTEGER, call_guid TEXT, "
         "extprop_contact_review_date TEXT, extprop_contact_received_stamp INTEGER, "
         "extprop_contact_reviewed INTEGER, option_bits INTEGER, server_id INTEGER, "
         "annotation_version INTEGER, timestamp__ms INTEGER, language TEXT, bots_settings TEXT, "
         "reaction_thread TEXT, content_flags INTEGER)"},
        {"participants",
         "CREATE TABLE Participants (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "convo_id INTEGER, identity TEXT, rank INTEGER, requested_rank INTEGER, "
         "text_status INTEGER, voice_status INTEGER, live_identity TEXT, live_price_for_me TEXT, "
         "live_fwd_identities TEXT, live_start_timestamp INTEGER, sound_level INTEGER, "
         "debuginfo TEXT, next_redial_time INTEGER, nrof_redials_left INTEGER, "
         "last_voice_error TEXT, quality_problems TEXT, live_type INTEGER, live_country TEXT, "
         "transferred_by TEXT, transferred_to TEXT, adder TEXT, sponsor TEXT, "
         "last_leavereason INTEGER, is_premium_video_sponsor INTEGER, "
         "is_multiparty_video_capable INTEGER, live_identity_to_use TEXT, "
         "livesession_recovery_in_progress INTEGER, livesession_fallback_in_progress INTEGER, "
         "is_multiparty_video_updatable INTEGER, live_ip_address TEXT, "
         "is_video_codec_compatible INTEGER, group_calling_capabilities INTEGER, "
         "is_seamlessly_upgraded_call INTEGER, live_voicechannel INTEGER, read_horizon INTEGER, "
         "is_active_speaker INTEGER, dominant_speaker_rank INTEGER, endpoint_details TEXT, "
         "messaging_mode INTEGER, real_identity TEXT, adding_in_progress_since INTEGER)"},
        {"smses",
         "CREATE TABLE SMSes (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "is_failed_unseen INTEGER, price_precision INTEGER, type INTEGER, status INTEGER, "
         "failurereason INTEGER, price INTEGER, price_currency TEXT, target_numbers TEXT, "
         "target_statuses BLOB, body TEXT, timestamp INTEGER, reply_to_number TEXT, "
         "chatmsg_id INTEGER, extprop_hide_from_history INTEGER, extprop_extended INTEGER, "
         "identity TEXT, notification_id INTEGER, event_flags INTEGER, reply_id_number TEXT, "
         "convo_name TEXT, outgoing_reply_type INTEGER, error_category INTEGER)"},
        {"transfers",
         "CREATE TABLE Transfers (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "type INTEGER, partner_handle TEXT, partner_dispname TEXT, status INTEGER, "
         "failurereason INTEGER, starttime INTEGER, finishtime INTEGER, filepath TEXT, "
         "filename TEXT, filesize TEXT, bytestransferred TEXT, bytespersecond INTEGER, "
         "chatmsg_guid BLOB, chatmsg_index INTEGER, convo_id INTEGER, pk_id INTEGER, nodeid BLOB, "
         "last_activity INTEGER, flags INTEGER, old_status INTEGER, old_filepath INTEGER, "
         "extprop_localfilename TEXT, extprop_hide_from_history INTEGER, "
         "extprop_window_visible INTEGER, extprop_handled_by_chat INTEGER, accepttime INTEGER, "
         "parent_id INTEGER, offer_send_list TEXT)"},
        {"translators",
         "CREATE TABLE Translators (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER)"},
        {"videomessages",
         "CREATE TABLE VideoMessages (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "qik_id BLOB, attached_msg_ids TEXT, sharing_id TEXT, status INTEGER, vod_status INTEGER, "
         "vod_path TEXT, local_path TEXT, public_link TEXT, progress INTEGER, title TEXT, "
         "description TEXT, author TEXT, creation_timestamp INTEGER, type TEXT)"},
        {"videos",
         "CREATE TABLE Videos (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "status INTEGER, dimensions TEXT, error TEXT, debuginfo TEXT, duration_1080 INTEGER, "
         "duration_720 INTEGER, duration_hqv INTEGER, duration_vgad2 INTEGER, "
         "duration_ltvgad2 INTEGER, timestamp INTEGER, hq_present INTEGER, duration_ss INTEGER, "
         "ss_timestamp INTEGER, media_type INTEGER, convo_id INTEGER, device_path TEXT, "
         "device_name TEXT, participant_id INTEGER, rank INTEGER)"},
        {"voicemails",
         "CREATE TABLE Voicemails (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, "
         "type INTEGER, partner_handle TEXT, partner_dispname TEXT, status INTEGER, "
         "failurereason INTEGER, subject TEXT, timestamp INTEGER, duration INTEGER, "
         "allowed_duration INTEGER, playback_progress INTEGER, convo_id INTEGER, chatmsg_guid BLOB, "
         "notification_id INTEGER, flags INTEGER, size INTEGER, path TEXT, failures INTEGER, "
         "vflags INTEGER, xmsg TEXT, extprop_hide_from_history INTEGER)"},
    };
    // The reference is to the static vector, so no call copies it, and it holds until static
    // objects are destroyed at exit. The pairs hold string_views of string literals, which live
    // for the whole run, so a view taken from an entry does not depend on the vector at all. An
    // entry built from a temporary std::string would break this, as its view would dangle once the
    // initialiser had finished. Because the views cover whole literals, the text at data() also
    // ends in a null character, which a string_view in general does not promise.
    return statements;
}

// Has the same name-to-SQL form for the internal tables, kept apart so that a loop over
// create_statements() meets client tables only; code that needs both sets has to call both
// functions. The keys equal the table names exactly, as these have no capitals. No client key
// starts with an underscore, so a name is found in at most one of the lists. In _shared_files_,
// convo_id and msg_id must be given but are neither unique nor foreign keys: one message can have
// several rows, and deleting the message leaves them in place.
const std::vector<std::pair<std::string_view, std::string_view>>& internal_create_statements() {
    // In _options_, value has no declared type, so SQLite keeps what is bound: an integer 5 stays
    // an integer and the text '5' stays text. In _shared_files_, AUTOINCREMENT means an id is not
    // given out again after its row is deleted. The default of 0 for filesize applies only when an
    // INSERT leaves the column out; an explicit NULL fails on NOT NULL. ShareMetadata::filesize is
    // optional, so an absent size has to be left out or written as 0. An empty filename passes NOT
    // NULL, while a NULL one is refused.
    static const std::vector<std::pair<std::string_view, std::string_view>> statements = {
        {"_options_", "CREATE TABLE _options_ (name TEXT PRIMARY KEY, value NOT NULL)"},
        {"_shared_files_",
         "CREATE TABLE _shared_files_ (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
         "convo_id INTEGER NOT NULL, msg_id INTEGER NOT NULL, docid TEXT, url TEXT, "
         "author TEXT NOT NULL, category TEXT, mimetype TEXT, "
         "filesize INTEGER NOT NULL DEFAULT 0, filename TEXT NOT NULL, filepath TEXT NOT NULL)"},
    };
    // Creating _shared_files_ also makes SQLite add a table of its own, sqlite_sequence, where it
    // keeps the highest id used for AUTOINCREMENT. That table has no entry in the list, and could
    // not usefully have one, as SQLite refuses a CREATE TABLE for names that start with "sqlite_".
    // Code that compares the tables of a database with the two lists therefore has to allow for it
    // as an extra.
    return statements;
}

// Finds the CREATE TABLE text for one table. The comparison is exact and case-sensitive, and the
// name is not lowered here, so the caller must do that: "messages" gives the Messages statement,
// "Messages" gives nothing. SQLite itself ignores ASCII case in table names, so a name read from a
// database has to be lowered before it is passed in. The argument is read only during the call, so
// a view of a temporary string will do. The result points at static text: it needs no freeing and
// stays valid after later calls.
std::optional<std::string_view> create_statement(std::string_view lower_name) {
    // Walks the client list from the front and stops at the first equal key. For "calls" that is
    // the sixth entry, after accounts, alerts, appschemaversion, callhandlers and callmembers. The
    // whole key has to match, so "call" finds nothing although several keys begin with it. The
    // keys are distinct; if one were entered twice, only the earlier statement would ever be
    // returned. The names name and sql refer to the stored pair, and the return copies just the
    // view, a pointer and a length, not the SQL text.
    for (const auto& [name, sql] : create_statements())
        if (name == lower_name) return sql;
    // Reached only when no client key matched: "_options_" is compared with every client key first
    // and then equals the first entry here. As no key is in both lists, the order of the two loops
    // affects the time taken but not the result. If a name were ever added to both, the client's
    // statement would win and this function would never return the internal one.
    for (const auto& [name, sql] : internal_create_statements())
        if (name == lower_name) return sql;
    // An unknown name is reported by an empty optional rather than by an empty string or an
    // exception, so the caller must test the result before using it: dereferencing it when empty
    // is undefined behaviour, and value() would throw std::bad_optional_access. An empty name ends
    // here, as no key is empty, and so does any name with a capital letter, as no key has one. The
    // same goes for a table that a database holds but neither list knows, which can thus not be
    // recreated from this result alone.
    return std::nullopt;
}

}  // namespace parlaverse
