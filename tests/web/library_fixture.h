// Shared set-up for the tests of the library pages: a fresh database, saved
// pages put straight into it, and requests driven through dispatch_request
// the way a browser sends them (every request carries the CSRF cookie the
// first answer handed out, and POSTs the same token in the form), with the
// fixture's context_, in which a test puts its fakes for the network.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/records.h"
#include "storage/database.h"
#include "storage/tags.h"
#include "support/temp_database.h"
#include "web/kit/web_context.h"
#include "web/site/dispatcher.h"
#include "web/site/job_kinds.h"

namespace moorlet::testing {

class LibraryTest : public ::testing::Test {
 protected:
  // Saves a page as the indexer would and gives it `tags` (a tag string).
  int64_t add_page(const std::string& url, const std::string& title, const std::string& note = "",
                   const std::string& tags = "") {
    PooledConnection db = get_db();
    db->prepare("INSERT INTO pages (url, title, body, note) VALUES (?, ?, ?, ?)")
        .bind_all(url, title, "body of " + title, note)
        .run();
    const int64_t id = db->last_insert_rowid();
    set_page_tags(id, tags, *db);
    db->commit();
    return id;
  }

  // Saves `count` pages "https://example.com/{i}" titled "page {i}", i from 1,
  // in one transaction.
  void add_pages(int count, const std::string& tags = "") {
    PooledConnection db = get_db();
    Statement insert = db->prepare("INSERT INTO pages (url, title, body) VALUES (?, ?, 'text')");
    for (int i = 1; i <= count; ++i) {
      insert.bind_all("https://example.com/" + std::to_string(i), "page " + std::to_string(i)).run();
      if (!tags.empty()) set_page_tags(db->last_insert_rowid(), tags, *db);
    }
    db->commit();
  }

  Response get(const std::string& path, const std::string& query = "") const {
    Request request;
    request.path = path;
    request.query = decode_form(query);
    request.cookies["_csrf"] = token_;
    return dispatch_request(context_, request);
  }

  // `body` is an encoded form body without the token, which is added.
  Response post(const std::string& path, const std::string& body = "") const {
    Request request;
    request.method = "POST";
    request.path = path;
    request.body = decode_form("_csrf=" + token_ + (body.empty() ? "" : "&") + body);
    request.cookies["_csrf"] = token_;
    return dispatch_request(context_, request);
  }

  // The page body a handler built, without the layout around it.
  static std::string content(const Response& response) {
    const std::string& page = response.body;
    const std::string open = "<hr>\n", close = "\n</body>";
    const size_t begin = page.find(open);
    const size_t end = page.rfind(close);
    if (begin == std::string::npos || end == std::string::npos) return "<no layout>" + page;
    return page.substr(begin + open.size(), end - begin - open.size());
  }

  static bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  // One text column of every row of `sql`, in order.
  static std::vector<std::string> column(const std::string& sql) {
    PooledConnection db = get_db();
    Statement select = db->prepare(sql);
    std::vector<std::string> values;
    while (select.step()) values.push_back(select.text(0));
    return values;
  }

  static int64_t count(const std::string& sql) {
    PooledConnection db = get_db();
    Statement select = db->prepare(sql);
    select.step();
    return select.integer(0);
  }

  static std::vector<std::string> tags_of(int64_t page_id) {
    PooledConnection db = get_db();
    return get_page_tags(page_id, *db);
  }

  static std::string location(const Response& response) {
    const std::string* value = response.headers.get("Location");
    return value ? *value : "<none>";
  }

  std::string csrf_input() const { return "<input type=\"hidden\" name=\"_csrf\" value=\"" + token_ + "\">"; }

  // The token the first answer to a browser without one hands out.
  std::string first_token() const {
    Request request;
    request.path = "/favicon.ico";
    const Response response = dispatch_request(context_, request);
    const std::string* cookie = response.headers.get("Set-Cookie");
    if (cookie == nullptr) return "<no cookie>";
    return cookie->substr(std::string("_csrf=").size(), cookie->find(';') - std::string("_csrf=").size());
  }

  TempDatabase db_;
  // The program's job kinds, as start-up hands them in.
  WebContext context_ = [] {
    WebContext context;
    context.job_kinds = builtin_job_kinds();
    return context;
  }();
  // The browser's CSRF token, as the first answer set it.
  std::string token_ = first_token();
};

}  // namespace moorlet::testing
