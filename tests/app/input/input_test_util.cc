/*
 * Builds zip, tar and gzip bytes in memory, with damage on request, and the JSON records to fill
 * them; runs the import over saved archives; and turns document fields into plain values to
 * compare. Data flows from record builders to an outbox or tweets script, through build_zip or
 * build_tar with gzip, to write_file, and from that path through import_archive into a PostSink.
 * The zip and tar builders append to one growing string, whose size doubles as the current file
 * offset. Text is pasted into JSON unescaped, so callers must pass text that is already valid
 * inside a JSON string.
 */
#include "input_test_util.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include <zlib.h>

#include "vorlane/core/bytes.h"
#include "vorlane/core/crc32.h"
#include "vorlane/core/log.h"

#include "common/json.h"
#include "db/schema.h"
#include "input/import.h"
#include "input/mastodon_archive.h"
#include "input/twitter_archive.h"
#include "support/process.h"

namespace app::testing_input {

// The limit is compared with the number of attachments stored so far. With a limit of 2, two calls
// succeed and the third fails; a failed call stores nothing, so later calls fail too.
Result<void> RecordingSink::add_attachment(std::string_view name, vorlane::ByteSpan data) {
  if (fail_from_ && attachment_order.size() >= *fail_from_) {
    return Error("disk full");
  }
  // A repeated name replaces the bytes in the map but adds another entry to attachment_order, so
  // duplicates stay visible there.
  attachments[std::string(name)] = std::string(vorlane::as_string_view(data));
  attachment_order.emplace_back(name);
  return {};
}

// Values that are not text are skipped, so the result can be shorter than the field's list of
// values.
std::vector<std::string> texts(const NewDocument& doc, vorlane::Field field) {
  std::vector<std::string> out;
  for (const vorlane::OwnedValue* v : doc.doc().get_all(field)) {
    if (const std::string* s = v->as_str()) out.push_back(*s);
  }
  return out;
}

// Looks at the first value only: nullopt means that the field is absent or that its first value is
// not text.
std::optional<std::string> text(const NewDocument& doc, vorlane::Field field) {
  const vorlane::OwnedValue* v = doc.doc().get_first(field);
  if (v == nullptr || v->as_str() == nullptr) return std::nullopt;
  return *v->as_str();
}

// A stored 0 comes back as 0, distinct from nullopt for an absent or non-numeric first value.
std::optional<uint64_t> number(const NewDocument& doc, vorlane::Field field) {
  const vorlane::OwnedValue* v = doc.doc().get_first(field);
  if (v == nullptr || v->as_u64() == nullptr) return std::nullopt;
  return *v->as_u64();
}

// Splits at runs of whitespace and keeps duplicates: "b  a b" gives a, b, b. An absent text and an
// empty one both give no words.
std::vector<std::string> sorted_words(const std::optional<std::string>& t) {
  std::vector<std::string> out;
  if (!t) return out;
  std::istringstream in(*t);
  for (std::string w; in >> w;)
    out.push_back(w);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> flag_words(const NewDocument& doc) {
  return sorted_words(text(doc, schema().flags));
}

namespace {

// Low byte first, the byte order of zip fields: 0x031E is written as 1E 03.
void put16(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}
// The low half goes first, so 0x04034b50 comes out as 50 4B 03 04, the "PK" mark that starts a zip
// entry.
void put32(std::string& out, uint32_t v) {
  put16(out, uint16_t(v & 0xFFFF));
  put16(out, uint16_t(v >> 16));
}

// Negative window bits make zlib write a bare deflate stream without its header and trailer, which
// is the form zip method 8 holds.
std::string raw_deflate(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The buffer covers the worst case, so a single deflate call with Z_FINISH can complete the
  // stream; it is then cut to the bytes really written.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The width includes the closing NUL. Digits are filled in from the right over zeros, so octal(8,
// 4) gives "010" and a NUL; high digits that do not fit are dropped. The width must be at least 1.
std::string octal(uint64_t v, size_t width) {
  std::string s(width - 1, '0');
  for (size_t i = width - 1; i-- > 0 && v != 0; v >>= 3)
    s[i] = char('0' + (v & 7));
  return s + '\0';
}

// Fills one 512-byte ustar block. Each replacement is exactly as long as the range it replaces,
// which keeps the later offsets valid. A name or link is cut at 100 bytes, the size of its field.
std::string tar_header(std::string_view name, uint64_t size, char type, bool bad_checksum,
                       std::string_view link = {}) {
  std::string h(512, '\0');
  h.replace(0, std::min<size_t>(name.size(), 100), name.substr(0, 100));
  h.replace(157, std::min<size_t>(link.size(), 100), link.substr(0, 100));
  h.replace(100, 8, octal(0644, 8));
  h.replace(108, 8, octal(0, 8));
  h.replace(116, 8, octal(0, 8));
  h.replace(124, 12, octal(size, 12));
  h.replace(136, 12, octal(1700000000, 12));
  // The checksum is defined with its own field read as spaces, so the blanks and all other fields
  // must be in place before the sum is taken.
  h.replace(148, 8, std::string(8, ' '));
  h[156] = type;
  // The explicit length keeps the NUL that belongs to the magic; a plain literal would end before
  // it.
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(263, 2, "00");
  unsigned sum = 0;
  // Bytes are added as unsigned values; where char is signed, a non-ASCII name would otherwise
  // lower the sum.
  for (const char c : h)
    sum += uint8_t(c);
  if (bad_checksum) sum += 1;
  // Six digits and a NUL fill seven bytes, and the eighth keeps its space. The largest possible
  // sum, 512 * 255 = 130560, fits in six octal digits.
  std::string chk = octal(sum, 7);
  h.replace(148, 7, chk);
  return h;
}

// The outer modulo adds nothing when the size is already a multiple of 512; a size of 513 gets 511
// zeros.
void pad512(std::string& out) {
  out.append((512 - out.size() % 512) % 512, '\0');
}

}  // namespace

// Writes each local header with its data while collecting the matching directory records
// separately, because the directory has to follow all entries. The end record then tells where it
// starts.
std::string build_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string central;
  for (const ZipEntry& e : entries) {
    const std::string body = e.deflate ? raw_deflate(e.data) : e.data;
    // An override changes only the number written in the headers; the body is still stored or
    // deflated as the entry's deflate member says.
    const uint16_t method = e.method_override != 0xFFFF ? e.method_override : (e.deflate ? 8 : 0);
    // The CRC covers the uncompressed data. A spoiled one goes into both headers, so they agree
    // with each other but not with the data.
    uint32_t crc = vorlane::crc32(vorlane::as_bytes(e.data));
    if (e.bad_crc) crc ^= 1;
    const uint16_t flags = uint16_t((e.utf8_flag ? 0x800 : 0) | (e.encrypted ? 1 : 0));
    // Taken before the local header is appended, since the directory record must point at the
    // header's first byte.
    const uint32_t offset = uint32_t(out.size());
    // Only the local header gets the wrong signature; the directory still lists the entry
    // normally.
    put32(out, e.bad_local_signature ? 0x04034b51 : 0x04034b50);
    put16(out, 20);
    put16(out, flags);
    put16(out, method);
    put16(out, 0);
    put16(out, 0x21);  // 1980-01-01
    put32(out, crc);
    put32(out, uint32_t(body.size()));
    put32(out, uint32_t(e.data.size()));
    put16(out, uint16_t(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += body;

    put32(central, 0x02014b50);
    put16(central, 0x031E);  // made by unix
    put16(central, 20);
    put16(central, flags);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, uint32_t(body.size()));
    put32(central, uint32_t(e.data.size()));
    put16(central, uint16_t(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    const bool dir = !e.name.empty() && e.name.back() == '/';
    // The upper 16 bits carry the Unix mode. A name ending in a slash is marked as a directory,
    // any other as a regular file.
    put32(central, (dir ? 040755u : 0100644u) << 16);
    put32(central, offset);
    central += e.name;
  }
  // Must be read before the directory is appended, or it would point at the directory's end.
  const uint32_t central_offset = uint32_t(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, uint16_t(entries.size()));
  put16(out, uint16_t(entries.size()));
  put32(out, uint32_t(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

std::string build_tar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const TarEntry& e : entries) {
    if (e.name.size() > 100) {
      // A pax record "LEN path=NAME\n", LEN counting itself.
      const std::string rest = " path=" + e.name + "\n";
      // The digits of LEN count too, so the search goes up until both sides agree. A 101-byte name
      // makes 108 bytes of rest; 109 and 110 fail, and 111 fits as 3 + 108.
      size_t len = rest.size() + 1;
      while (std::to_string(len).size() + rest.size() != len)
        ++len;
      const std::string record = std::to_string(len) + rest;
      // The pax header always has a good checksum, so bad_checksum spoils only the entry's own
      // header.
      out += tar_header("PaxHeader", record.size(), 'x', false);
      out += record;
      pad512(out);
    }
    // Only regular files carry data. Other types get size 0 even if data is set, because a reader
    // would take the following blocks as their contents.
    out += tar_header(e.name, e.type == '0' ? e.data.size() : 0, e.type, e.bad_checksum, e.link);
    if (e.type == '0') {
      out += e.data;
      pad512(out);
    }
  }
  // Two zero blocks mark the end of a tar.
  out.append(1024, '\0');
  return out;
}

std::string gzip(std::string_view data) {
  z_stream z{};
  // Adding 16 to the window bits asks zlib for a gzip header and trailer.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Binary mode prevents newline translation. The stream closes on return, so the file can be
  // opened right after the call.
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string mastodon_note(uint64_t id, std::string_view published, std::string_view text) {
  const std::string n = std::to_string(id);
  return R"({"id":"https://m.example/users/alice/statuses/)" + n +
         R"(","type":"Note","published":")" + std::string(published) +
         R"(","url":"https://m.example/@alice/)" + n +
         R"(","attributedTo":"https://m.example/users/alice",)"
         R"("to":["https://www.w3.org/ns/activitystreams#Public"],"cc":[],"content":"<p>)" +
         std::string(text) + R"(</p>"})";
}

// The activity id is the same for every note, so several activities in one outbox share it.
std::string mastodon_create(std::string_view note) {
  return R"({"id":"https://m.example/users/alice/statuses/1/activity","type":"Create",)"
         R"("actor":"https://m.example/users/alice","object":)" +
         std::string(note) + "}";
}

std::string mastodon_boost(uint64_t n, std::string_view published, std::string_view boosted_url) {
  return R"({"id":"https://m.example/users/alice/statuses/)" + std::to_string(n) +
         R"(/activity","type":"Announce","actor":"https://m.example/users/alice","published":")" +
         std::string(published) +
         R"(","to":["https://www.w3.org/ns/activitystreams#Public"],"cc":[],"object":")" +
         std::string(boosted_url) + R"("})";
}

std::string mastodon_outbox(const std::vector<std::string>& items) {
  std::string out = R"({"@context":"https://www.w3.org/ns/activitystreams","orderedItems":[)";
  for (size_t i = 0; i < items.size(); ++i)
    out += (i ? "," : "") + items[i];
  return out + "]}";
}

std::string twitter_tweet(uint64_t id, std::string_view created_at, std::string_view text) {
  return R"({"id":")" + std::to_string(id) + R"(","created_at":")" + std::string(created_at) +
         R"(","full_text":")" + std::string(text) + R"("})";
}

// The result is a script that assigns an array, not plain JSON: a reader has to get past the
// assignment first.
std::string twitter_tweets_js(const std::vector<std::string>& tweets) {
  std::string out = "window.YTD.tweets.part0 = [";
  for (size_t i = 0; i < tweets.size(); ++i)
    out += (i ? ",\n" : "\n") + ("{\"tweet\":" + tweets[i] + "}");
  return out + "\n]";
}

// If opening fails, progress and counts stay untouched. Once the extractor has run, counts are
// filled even when it returned an error, so a test can check how far it got.
Result<void> import_archive(const std::filesystem::path& path, PostSink& sink,
                            std::vector<float>* progress, ExtractCounts* counts) {
  APP_TRY_ASSIGN(Archive archive, Archive::open(path));
  APP_TRY_ASSIGN(const std::unique_ptr<DocIterator> extractor, open_extractor(std::move(archive)));
  Result<void> processed = extractor->process(sink, [&](float f) {
    if (progress != nullptr) progress->push_back(f);
  });
  if (counts != nullptr) *counts = extractor->counts();
  return processed;
}

Result<std::unique_ptr<DocIterator>> open_twitter(const std::filesystem::path& path) {
  APP_TRY_ASSIGN(Archive archive, Archive::open(path));
  return twitter::open(std::move(archive));
}

Result<std::unique_ptr<DocIterator>> open_mastodon(const std::filesystem::path& path) {
  APP_TRY_ASSIGN(Archive archive, Archive::open(path));
  return mastodon::open(std::move(archive));
}

// A failing script is recorded as a non-fatal test failure with its error output; the test goes on
// unless the caller checks the result.
bool run_generator(const std::vector<std::string>& args) {
  std::vector<std::string> full = {std::string(FENNRAKE_SOURCE_DIR) + "/scripts/gen_archive.py"};
  full.insert(full.end(), args.begin(), args.end());
  const testing_support::ProcessResult r = testing_support::run_process(FENNRAKE_PYTHON3, full);
  if (r.exit_code != 0) ADD_FAILURE() << "gen_archive.py failed: " << r.err;
  return r.exit_code == 0;
}

namespace {

// Expects lower-case digits: "4f" gives 4 * 16 + 15 = 79, the letter O.
Result<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return Error("odd hex length");
  std::string out;
  out.reserve(hex.size() / 2);
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i < hex.size(); i += 2) {
    out.push_back(char(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return out;
}

}  // namespace

Result<void> run_python(const std::string& script, const std::vector<std::string>& args) {
  // With -c, Python passes the remaining arguments to the script from sys.argv[1] on.
  std::vector<std::string> all = {"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  const testing_support::ProcessResult r = testing_support::run_process(FENNRAKE_PYTHON3, all);
  if (r.exit_code != 0) return Error("python failed: " + r.err);
  return {};
}

Result<std::vector<ReadZipEntry>> read_zip_with_python(const std::filesystem::path& path) {
  const testing_support::ProcessResult r = testing_support::run_process(
      FENNRAKE_PYTHON3,
      {std::string(FENNRAKE_SOURCE_DIR) + "/tests/app/input/read_zip.py", path.string()});
  if (r.exit_code != 0) return Error("zipfile cannot read " + path.string() + ": " + r.err);
  APP_TRY_ASSIGN(const std::unique_ptr<JsonDocument> json, JsonDocument::parse(r.out));
  std::vector<ReadZipEntry> entries;
  // Names and types here must match what read_zip.py prints, since the members are used without
  // checks. The data arrives as hex because a JSON string cannot carry arbitrary bytes.
  for (const rapidjson::Value& e : json->root()["entries"].GetArray()) {
    ReadZipEntry entry;
    entry.name = e["name"].GetString();
    entry.dir = e["dir"].GetBool();
    entry.method = e["method"].GetInt();
    for (const rapidjson::Value& t : e["time"].GetArray()) {
      entry.time.push_back(t.GetInt());
    }
    entry.utf8 = e["utf8"].GetBool();
    entry.extract_version = e["extract_version"].GetInt();
    APP_TRY_ASSIGN(entry.data, from_hex(json_string(e["data"])));
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace app::testing_input
