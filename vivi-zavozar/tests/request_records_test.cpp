// The request records of the contact, event-history, calendar, invitation,
// people-link, interaction and offline-edit commands, sent as JSON lines to
// the real worker over one store. Each record is sent in a valid form and in
// the refused forms that matter: a missing field, a value of another kind, a
// key that is not a field, an integer out of its range, an array form of the
// wrong length. A refused line is answered with the bare invalid-request line
// and changes nothing; a value that only breaks a bound of the command passes
// the reader and is answered with the store's error under the request's id.
// The rows run in order, so earlier rows set up the contacts, events and
// invitation plan that later rows read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calendar/invitations/invitation_plan.h"
#include "worker_process.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr char kRefused[] = "refused";
constexpr char kResult[] = "result";

struct RecordCase {
  const char* name;
  const char* action;   // the request's "action" as sent; $C stands for the invitation plan's id
  const char* outcome;  // kRefused, kResult, or the name of the store's error
  const char* members = nullptr;  // for kResult: JSON pointers into the result and the values found there
};

const RecordCase kCases[] = {
    // The contact mirror: a scan opened, refused pages, the last page.
    {"contacts_begin: a negative start passes the reader", R"({"command":"contacts_begin","as_of":"c1","started_at":-1})", "InvalidPage"},
    {"contacts_begin: a start of 2^63", R"({"command":"contacts_begin","as_of":"c1","started_at":9223372036854775808})", kRefused},
    {"contacts_begin: array form without the start", R"(["contacts_begin","c1"])", kRefused},
    {"contacts_begin: command last", R"({"started_at":100,"as_of":"c1","command":"contacts_begin"})", kResult, R"({"/ok":true})"},
    {"contacts_apply: an empty cursor is a cursor", R"({"command":"contacts_apply","as_of":"c1","cursor":"","items":[],"fetched_at":200})", "CursorMismatch"},
    {"contacts_apply: items an object", R"({"command":"contacts_apply","as_of":"c1","items":{},"fetched_at":200})", kRefused},
    {"contacts_apply: fetch time with a fraction", R"({"command":"contacts_apply","as_of":"c1","items":[],"fetched_at":200.5})", kRefused},
    {"contacts_apply: array form without the fetch time", R"(["contacts_apply","c1",null,null,[]])", kRefused},
    {"contacts_apply: last page, cursors left out",
     R"({"command":"contacts_apply","as_of":"c1","items":[{"id":"p1","name":"Ann","communication_handles":["phone:+15550001"]}],"fetched_at":200})",
     kResult, R"({"/fetchedAt":200})"},

    {"contact_upsert: no person", R"({"command":"contact_upsert"})", kRefused},
    {"contact_upsert: a key beside the person", R"({"command":"contact_upsert","person":{"id":"p9","name":"Cy"},"Person":1})", kRefused},
    {"contact_upsert: a null person passes the reader", R"({"command":"contact_upsert","person":null})", "InvalidPage"},
    {"contact_upsert: array form",
     R"(["contact_upsert",{"id":"p2","name":"Bo","communication_handles":["phone:+15550002"],"instagram_usernames":["bo.b"]}])", kResult},

    // Contact lookups. The refused upsert of p9 above stored nothing.
    {"contacts_rows: both filters left out", R"({"command":"contacts_rows","query":"","offset":0})", kResult, R"({"/matched":2})"},
    {"contacts_rows: array form ending after the offset", R"(["contacts_rows","",0])", kResult, R"({"/matched":2})"},
    {"contacts_rows: array form with Instagram contacts only", R"(["contacts_rows","",0,true])", kResult, R"({"/matched":1})"},
    {"contacts_rows: a null username is left out", R"({"command":"contacts_rows","query":"","offset":0,"instagram_username":null})", kResult, R"({"/matched":2})"},
    {"contacts_rows: username kept as written", R"({"command":"contacts_rows","query":"","offset":0,"instagram_username":"BO.B"})", kResult, R"({"/matched":1})"},
    {"contacts_rows: Instagram-only null", R"({"command":"contacts_rows","query":"","offset":0,"instagram_only":null})", kRefused},
    {"contacts_rows: offset -1", R"({"command":"contacts_rows","query":"","offset":-1})", kRefused},
    {"contacts_rows: offset 1e2", R"({"command":"contacts_rows","query":"","offset":1e2})", kRefused},
    {"contacts_rows: offset as text", R"({"command":"contacts_rows","query":"","offset":"1"})", kRefused},
    {"contacts_rows: offset 2^64-1 passes the reader", R"({"command":"contacts_rows","query":"","offset":18446744073709551615})", "InvalidPage"},
    {"contacts_rows: array form without the offset", R"(["contacts_rows",""])", kRefused},

    {"contact_matches: Instagram ids left out", R"({"command":"contact_matches","kind":"communication","keys":["phone:+15550001"]})",
     kResult, R"({"/matches/phone:+15550001/0/id":"p1","/links/items":[]})"},
    {"contact_matches: array form", R"(["contact_matches","instagram",["bo.b"],[]])", kResult, R"({"/matches/bo.b/0/id":"p2"})"},
    {"contact_matches: keys given twice", R"({"command":"contact_matches","kind":"instagram","keys":["bo.b"],"keys":["bo.b"]})", kRefused},
    {"contact_matches: Instagram ids null", R"({"command":"contact_matches","kind":"instagram","keys":[],"instagram_ids":null})", kRefused},
    {"contact_matches: a number among the keys", R"({"command":"contact_matches","kind":"instagram","keys":["bo.b",7]})", kRefused},
    {"contact_matches: another kind passes the reader", R"({"command":"contact_matches","kind":"Instagram","keys":["bo.b"]})", "InvalidPage"},

    {"telegram_contact_matches: elements of any kind pass the reader", R"({"command":"telegram_contact_matches","peers":[1,"x",{}]})", "InvalidPage"},
    {"telegram_contact_matches", R"({"command":"telegram_contact_matches","peers":[{"peer":"telegram:user:1","name":"ann"}]})", kResult},
    {"telegram_contact_matches: peers null", R"({"command":"telegram_contact_matches","peers":null})", kRefused},
    {"telegram_contact_matches: peers an object", R"({"command":"telegram_contact_matches","peers":{"peer":"1"}})", kRefused},

    {"known_contacts", R"({"command":"known_contacts","ids":["p1","p7"]})", kResult},
    {"known_contacts: a number among the ids", R"({"command":"known_contacts","ids":["p1",5]})", kRefused},
    {"known_contacts: ids one text", R"({"command":"known_contacts","ids":"p1"})", kRefused},

    // The event-history mirror, in two pages.
    {"event_history_begin: array form", R"(["event_history_begin","e1",100])", kResult},
    {"event_history_begin: start as text", R"({"command":"event_history_begin","as_of":"e1","started_at":"100"})", kRefused},
    {"event_history_apply: next cursor a number", R"({"command":"event_history_apply","as_of":"e1","next_cursor":5,"items":[],"fetched_at":300})", kRefused},
    {"event_history_apply: one element too many", R"(["event_history_apply","e1",null,null,[],300,null])", kRefused},
    {"event_history_apply: first page in array form",
     R"(["event_history_apply","e1",null,"ev1",[{"id":"ev1","title":"Dinner","event_date":"2024-05-01"}],300])", kResult},
    {"event_history_apply: another scan's label", R"({"command":"event_history_apply","as_of":"e0","cursor":"ev1","items":[],"fetched_at":300})", "CursorMismatch"},
    {"event_history_apply: an empty last page", R"({"command":"event_history_apply","as_of":"e1","cursor":"ev1","items":[],"fetched_at":300})", kResult},

    {"event_history_rows: dates left out", R"({"command":"event_history_rows","query":"Dinner","offset":0})", kResult, R"({"/matched":1})"},
    {"event_history_rows: array form with null dates", R"(["event_history_rows","Dinner",0,null,null])", kResult, R"({"/matched":1})"},
    {"event_history_rows: dates that leave the event out", R"(["event_history_rows","Dinner",0,"2024-05-02","2024-05-31"])", kResult, R"({"/matched":0})"},
    {"event_history_rows: array form without the dates", R"(["event_history_rows","Dinner",0])", kRefused},
    {"event_history_rows: a date as a number", R"({"command":"event_history_rows","query":"","offset":0,"from":20240501})", kRefused},
    {"event_history_rows: a one-digit month passes the reader", R"({"command":"event_history_rows","query":"","offset":0,"from":"2024-5-01"})", "InvalidPage"},

    // Calendar windows and availability.
    {"calendar_window: object form", R"({"command":"calendar_window","from":"2024-05-01","to":"2024-05-02"})", kResult},
    {"calendar_window: escaped member name", R"({"to":"2024-05-02","\u0066rom":"2024-05-01","command":"calendar_window"})", kResult},
    {"calendar_window: array form", R"(["calendar_window","2024-05-01","2024-05-02"])", kResult},
    {"calendar_window: From with a capital", R"({"command":"calendar_window","From":"2024-05-01","to":"2024-05-02"})", kRefused},
    {"calendar_window: no to", R"({"command":"calendar_window","from":"2024-05-01"})", kRefused},
    {"calendar_window: array form with one day", R"(["calendar_window","2024-05-01"])", kRefused},
    {"calendar_window: array form with a null after the days", R"(["calendar_window","2024-05-01","2024-05-02",null])", kRefused},
    {"calendar_window: from after to passes the reader", R"({"command":"calendar_window","from":"2024-05-03","to":"2024-05-02"})", "InvalidPage"},
    {"calendar_covering_window: array form", R"(["calendar_covering_window","2024-05-01","2024-05-02"])", kResult},
    {"calendar_covering_window: a key beside the days", R"({"command":"calendar_covering_window","from":"2024-05-01","to":"2024-05-02","days":2})", kRefused},
    {"availability_calendar: object form", R"({"command":"availability_calendar","from":"2024-05-01","to":"2024-05-02"})", kResult},
    {"availability_calendar: to as a number", R"({"command":"availability_calendar","from":"2024-05-01","to":20240502})", kRefused},

    // Invitations: one plan, sent in both forms, then read and answered.
    {"invitation_create: hours 0 passes the reader",
     R"({"command":"invitation_create","plan":["ev1",0,[["p1","+15550001","Dinner on Friday?","Still coming?"]]],"now":1700000000})", "InvalidPage"},
    {"invitation_create: plan and guests in array form",
     R"({"command":"invitation_create","plan":["ev1",24,[["p1","+15550001","Dinner on Friday?","Still coming?"]]],"now":1700000000})",
     kResult, R"({"/id":"$C","/followup_after_hours":24,"/guests/0/person_id":"p1","/guests/0/followup_text":"Still coming?"})"},
    {"invitation_create: the same plan in object form",
     R"({"now":1700000000,"command":"invitation_create","plan":{"guests":[{"text":"Dinner on Friday?","person_id":"p1","followup_text":"Still coming?","peer":"+15550001"}],"event_id":"ev1","followup_after_hours":24}})",
     kResult, R"({"/id":"$C"})"},
    {"invitation_create: a guest without follow-up text",
     R"({"command":"invitation_create","plan":{"event_id":"ev1","followup_after_hours":24,"guests":[{"person_id":"p1","peer":"+15550001","text":"Hi"}]},"now":1700000000})", kRefused},
    {"invitation_create: a guest of three positions", R"({"command":"invitation_create","plan":["ev1",24,[["p1","+15550001","Hi"]]],"now":1700000000})", kRefused},
    {"invitation_create: hours -1", R"({"command":"invitation_create","plan":["ev1",-1,[]],"now":1700000000})", kRefused},
    {"invitation_create: hours 2^32", R"({"command":"invitation_create","plan":["ev1",4294967296,[]],"now":1700000000})", kRefused},
    {"invitation_create: a key beside the plan's fields",
     R"({"command":"invitation_create","plan":{"event_id":"ev1","followup_after_hours":24,"guests":[],"title":"x"},"now":1700000000})", kRefused},
    {"invitation_create: a key beside a guest's fields",
     R"({"command":"invitation_create","plan":["ev1",24,[{"person_id":"p1","peer":"+1","text":"a","followup_text":"b","name":"Ann"}]],"now":1700000000})", kRefused},
    {"invitation_create: plan null", R"({"command":"invitation_create","plan":null,"now":1700000000})", kRefused},

    {"invitation_get", R"({"command":"invitation_get","campaign":"$C","now":1700000000})", kResult, R"({"/id":"$C","/event_id":"ev1"})"},
    {"invitation_get: array form without the time", R"(["invitation_get","$C"])", kRefused},
    {"invitation_get: time as text", R"({"command":"invitation_get","campaign":"$C","now":"1700000000"})", kRefused},

    {"invitation_list: array form", R"(["invitation_list",1700000000])", kResult, R"({"/items/0/id":"$C"})"},
    {"invitation_list: a limit beside the time", R"({"command":"invitation_list","now":1700000000,"limit":5})", kRefused},
    {"invitation_list: array form without the time", R"(["invitation_list"])", kRefused},

    {"invitation_message: another stage passes the reader", R"({"command":"invitation_message","campaign":"$C","person":"p1","stage":"later","now":1700000000})", "InvalidPage"},
    {"invitation_message: stage a number", R"({"command":"invitation_message","campaign":"$C","person":"p1","stage":1,"now":1700000000})", kRefused},
    {"invitation_message: array form without the time", R"(["invitation_message","$C","p1","initial"])", kRefused},
    {"invitation_message", R"(["invitation_message","$C","p1","initial",1700000000])", kResult},

    {"invitation_observe: reply time a whole number", R"({"command":"invitation_observe","campaign":"$C","person":"p1","reply_at":1699990000,"now":1700000000})",
     kResult, R"({"/guests/0/reply_at":1699990000.0})"},
    {"invitation_observe: reply time with a fraction", R"(["invitation_observe","$C","p1",1699995000.5,1700000000])", kResult,
     R"({"/guests/0/reply_at":1699995000.5})"},
    {"invitation_observe: time with a fraction", R"({"command":"invitation_observe","campaign":"$C","person":"p1","reply_at":1,"now":1700000000.5})", kRefused},
    {"invitation_observe: reply time null", R"({"command":"invitation_observe","campaign":"$C","person":"p1","reply_at":null,"now":1700000000})", kRefused},
    {"invitation_observe: reply time as text", R"({"command":"invitation_observe","campaign":"$C","person":"p1","reply_at":"1","now":1700000000})", kRefused},
    // The line reader takes no number that overflows a double.
    {"invitation_observe: a reply time past every double",
     R"({"command":"invitation_observe","campaign":"$C","person":"p1","reply_at":1e400,"now":1700000000})", kRefused},

    {"invitation_response: another answer passes the reader", R"({"command":"invitation_response","campaign":"$C","person":"p1","response":"maybe","now":1700000000})", "InvalidPage"},
    {"invitation_response: without the time", R"({"command":"invitation_response","campaign":"$C","person":"p1","response":"accepted"})", kRefused},
    {"invitation_response: array form", R"(["invitation_response","$C","p1","accepted",1700000000])", kResult,
     R"({"/guests/0/response":"accepted"})"},

    // Links between messaging peers and people.
    {"peer_contact_link: optional fields left out", R"({"command":"peer_contact_link","link_key":"phone:+15550001","operation":"get"})", kResult},
    {"peer_contact_link: array form of two positions", R"(["peer_contact_link","phone:+15550001","get"])", kRefused},
    {"peer_contact_link: array form with nulls", R"(["peer_contact_link","phone:+15550001","get",null,null,null])", kResult},
    {"peer_contact_link: save in array form", R"(["peer_contact_link","phone:+15550009","save","messages","+15550009","p1"])", kResult},
    {"peer_contact_link: source a number", R"({"command":"peer_contact_link","link_key":"phone:+15550009","operation":"save","source":1})", kRefused},
    {"peer_contact_link: another operation passes the reader", R"({"command":"peer_contact_link","link_key":"phone:+15550009","operation":"merge"})", "InvalidPage"},

    {"person_links", R"({"command":"person_links","person_id":"p1"})", kResult},
    {"person_links: id null", R"({"command":"person_links","person_id":null})", kRefused},
    {"person_links: array form without the id", R"(["person_links"])", kRefused},

    {"peer_link_sync: a state stored", R"({"command":"peer_link_sync","link_key":"phone:+15550001","value":{"cursor":"a"}})", kResult, R"({"/cursor":"a"})"},
    {"peer_link_sync: value null only reads", R"({"command":"peer_link_sync","link_key":"phone:+15550001","value":null})", kResult, R"({"/cursor":"a"})"},
    {"peer_link_sync: value left out only reads", R"({"command":"peer_link_sync","link_key":"phone:+15550001"})", kResult, R"({"/cursor":"a"})"},
    {"peer_link_sync: array form without the value", R"(["peer_link_sync","phone:+15550001"])", kRefused},
    {"peer_link_sync: a list passes the reader", R"({"command":"peer_link_sync","link_key":"phone:+15550001","value":[1]})", "InvalidPage"},

    // The interaction upload queue.
    {"due_interactions", R"({"command":"due_interactions","source":"imessage","now":1700000000})", kResult, R"({"/rows":[]})"},
    {"due_interactions: another source passes the reader", R"(["due_interactions","fax",1700000000])", "InvalidPage"},
    {"due_interactions: time 1.0", R"({"command":"due_interactions","source":"imessage","now":1.0})", kRefused},

    {"finish_interactions: an empty id list passes the reader", R"({"command":"finish_interactions","ids":[],"outcome":"synced","now":1700000000})", "InvalidPage"},
    {"finish_interactions: retry time null is left out",
     R"({"command":"finish_interactions","ids":["0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"],"outcome":"synced","retry_at":null,"now":1700000000})", kResult},
    {"finish_interactions: retry time 1.0",
     R"({"command":"finish_interactions","ids":["0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"],"outcome":"failed","retry_at":1.0,"now":1700000000})", kRefused},
    {"finish_interactions: ids one text", R"({"command":"finish_interactions","ids":"x","outcome":"synced","now":1700000000})", kRefused},

    {"record_interaction_run: array form takes the time before the rows", R"(["record_interaction_run","imessage",1700000000,7,null])", kResult},
    {"record_interaction_run: negative rows", R"({"command":"record_interaction_run","source":"imessage","now":1700000000,"rows":-1})", kRefused},
    {"record_interaction_run: rows 2^64-1 pass the reader", R"({"command":"record_interaction_run","source":"imessage","now":1700000000,"rows":18446744073709551615})", "InvalidPage"},
    {"record_interaction_run: error a number", R"({"command":"record_interaction_run","source":"imessage","now":1700000000,"rows":1,"error":5})", kRefused},

    {"interaction_sync_status: the recorded run", R"({"command":"interaction_sync_status","source":"imessage"})", kResult,
     R"({"/lastRunAt":1700000000,"/lastRows":7})"},
    {"interaction_sync_status: a key beside the source", R"({"command":"interaction_sync_status","source":"imessage","now":1})", kRefused},
    {"interaction_sync_status: source null", R"(["interaction_sync_status",null])", kRefused},

    // Offline edits.
    {"offline_edits", R"({"command":"offline_edits","operation":"list","args":{},"now":1700000000})", kResult},
    {"offline_edits: array form", R"(["offline_edits","list",{},1700000000])", kResult},
    {"offline_edits: args null passes the reader", R"({"command":"offline_edits","operation":"list","args":null,"now":1700000000})", "InvalidPage"},
    {"offline_edits: args left out", R"({"command":"offline_edits","operation":"list","now":1700000000})", kRefused},
    {"offline_edits: operation a number", R"({"command":"offline_edits","operation":1,"args":{},"now":1700000000})", kRefused},
};

// Every $C of `text` replaced by `campaign`.
std::string with_campaign(std::string text, const std::string& campaign) {
  for (auto at = text.find("$C"); at != std::string::npos; at = text.find("$C", at + campaign.size())) {
    text.replace(at, 2, campaign);
  }
  return text;
}

TEST(RequestRecords, EachRecordDecodesOrIsRefusedThroughTheWorker) {
  const std::string campaign = message_id(kOwner, "ev1", "invitation");
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    // Written by hand so that the action reaches the worker exactly as in the table.
    lines.push_back(R"({"id":")" + std::to_string(i + 1) + R"(","owner":")" + kOwner + R"(","action":)" +
                    with_campaign(kCases[i].action, campaign) + "}\n");
  }
  auto replies = replies_to(lines);
  ASSERT_EQ(replies.size(), std::size(kCases));

  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    const std::string id = std::to_string(i + 1);
    const std::string outcome = c.outcome;
    if (outcome == kRefused) {
      EXPECT_EQ(replies[i], R"({"error":"invalid_request"})") << c.name;
      continue;
    }
    if (outcome != kResult) {
      EXPECT_EQ(replies[i], json::dump(Json{{"error", outcome}, {"id", id}, {"owner", kOwner}})) << c.name;
      continue;
    }
    auto reply = json::parse_strict(replies[i]);
    if (!reply || !reply->is_object() || reply->size() != 3 || !reply->contains("result")) {
      ADD_FAILURE() << c.name << ": " << replies[i];
      continue;
    }
    EXPECT_EQ((*reply)["id"], id) << c.name;
    EXPECT_EQ((*reply)["owner"], kOwner) << c.name;
    if (c.members == nullptr) continue;
    auto members = json::parse_strict(with_campaign(c.members, campaign));
    ASSERT_TRUE(members.has_value()) << c.name;
    for (const auto& [pointer, expected] : members->items()) {
      Json::json_pointer at(pointer);
      const auto& result = (*reply)["result"];
      EXPECT_TRUE(result.contains(at) && result[at] == expected) << c.name << ": " << pointer << " in " << replies[i];
    }
  }
}

}  // namespace
}  // namespace ostrel::worker::testing
