/*
 * Checks the query parser in stages: text to resolved tree, tree to query objects, and those
 * objects run against a small index. The fixture builds a schema, an index in memory and a parser
 * with four default fields, and most tests compare a debug rendering or an error text with a
 * table. A derived fixture adds one segment of posts and a searcher, so matches can be compared by
 * document number. The last tests call the value parsers for numbers, dates, addresses, base64 and
 * facets directly, without a schema.
 */
#include "vorlane/query/query_parser.h"

#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vorlane/collector/count.h"
#include "vorlane/index/index.h"
#include "vorlane/query/all_query.h"
#include "vorlane/query/boolean_query.h"
#include "vorlane/query/boost_query.h"
#include "vorlane/query/detail/query_parser_values.h"
#include "vorlane/query/phrase_prefix_query.h"
#include "vorlane/query/phrase_query.h"
#include "vorlane/query/range_query.h"
#include "vorlane/query/term_query.h"
#include "vorlane/query/term_set_query.h"
#include "vorlane/reader/test_index.h"  // tests/vorlane/reader: RAM index by segments
#include "vorlane/schema/schema.h"

#include "support/test_support.h"

namespace vorlane {
namespace {

// The program's post schema, rebuilt here (the engine does not see the application), plus
// fields of the kinds the post schema lacks.
struct TestSchema {
  Schema schema;
  // The four fields that the fixture's parser searches when a text names none. The other fields
  // are found by name.
  Field url, body, attachments, summary;
};

// `indexable`: without the field whose analyzer is unknown, which no document could be
// indexed beside.
TestSchema post_like_schema(bool indexable) {
  const TextOptions keyword = keyword_text() | stored_text();
  const TextOptions text = full_text() | stored_text();
  // The numeric fields are indexed and fast at once, while the date field below has no fast
  // values, so range queries meet both kinds.
  const NumericOptions numeric{.indexed = true, .fieldnorms = true, .fast = true, .stored = true};
  const DateOptions date{.indexed = true, .fieldnorms = true, .fast = false, .stored = true};

  SchemaBuilder b;
  TestSchema s;
  // A field's id follows from its place in this sequence. BuildsTheQueryObjects uses Field(6) for
  // "timef", so a field added before that one needs the number there changed.
  b.add_u64_field("id", numeric);
  s.url = b.add_text_field("url", keyword);
  b.add_text_field("author", text);
  s.summary = b.add_text_field("summary", text);
  s.body = b.add_text_field("body", text);
  b.add_date_field("time", date);
  b.add_f64_field("timef", numeric);
  b.add_u64_field("timeu", numeric);
  b.add_u64_field("attachment_count", numeric);
  b.add_text_field("attachment_types", full_text());
  s.attachments = b.add_text_field("attachments", text);
  b.add_u64_field("item_type", numeric);
  b.add_u64_field("source_type", numeric);
  b.add_text_field("source", keyword);
  b.add_text_field("privacy", keyword);
  b.add_text_field("flags", text);
  // Beyond the post schema.
  b.add_i64_field("delta", numeric);
  b.add_bool_field("pinned", numeric);
  // Stored but not indexed, and the next field is fast but not indexed. A query on either has to
  // end in the "not declared as indexed" error.
  b.add_text_field("stored_only", stored_text());
  b.add_u64_field("fast_only", NumericOptions{.fast = true});
  TextOptions freq_only = full_text();
  // Frequencies without positions: a single word can be searched in this field, but a phrase of
  // two words is an error.
  freq_only.indexing->record = IndexRecordOption::kFreq;
  b.add_text_field("nopos", freq_only);
  if (!indexable) {
    TextOptions klingon = full_text();
    // No analyzer is registered under this name. The schema accepts it all the same, and the error
    // appears when a query text for the field is analyzed.
    klingon.indexing->tokenizer = "klingon";
    b.add_text_field("klingon_text", klingon);
  }
  b.add_field(FieldEntry("blob", FieldType::bytes(BytesOptions{.indexed = true})));
  b.add_field(FieldEntry("ip", FieldType::ip_addr(IpAddrOptions{.indexed = true})));
  b.add_field(FieldEntry("category", FieldType::facet(FacetOptions{})));
  // build() consumes the builder, so all fields must be added before it. The Field handles taken
  // above stay usable.
  s.schema = std::move(b).build();
  return s;
}

class QueryParserTest : public ::testing::Test {
 protected:
  explicit QueryParserTest(bool indexable = false)
      : fields_(post_like_schema(indexable)),
        index_(Index::create_in_ram(fields_.schema)),
        parser_(QueryParser::for_index(
            index_, {fields_.url, fields_.body, fields_.attachments, fields_.summary})) {
    // A new parser joins words with Should. This switch makes unmarked words required, and most
    // tables below depend on it.
    parser_.set_conjunction_by_default();
  }

  // The resolved tree's rendering, or the error's text.
  std::string resolved(std::string_view text) const { return resolved_with(parser_, text); }

  // Stops after the resolved tree, before query objects are built, so empty clauses still show up
  // as "()". Errors get a prefix that sets them apart from renderings.
  std::string resolved_with(const QueryParser& parser, std::string_view text) const {
    const QueryParserResult<LogicalAst> ast = parser.parse_logical_ast(text);
    if (!ast.ok()) return "error: " + ast.error().to_string();
    return to_debug_string(*ast, fields_.schema);
  }

  QueryPtr built(std::string_view text) const {
    QueryParserResult<QueryPtr> query = parser_.parse_query(text);
    if (!query.ok()) {
      // ADD_FAILURE records the failure but does not leave the function, hence the null result. A
      // dynamic_cast of a null pointer gives null again, so the callers' checks fail without a
      // crash.
      ADD_FAILURE() << text << ": " << query.error().to_string();
      return nullptr;
    }
    return std::move(query).value();
  }

  // Members are constructed in the order of their declaration: the index needs the schema, and the
  // parser needs both the index and the field handles. Reordering them would read members before
  // they exist.
  TestSchema fields_;
  Index index_;
  QueryParser parser_;
};

// Writes "{w}" as the clause a bare word w gives over the default fields url (raw), body,
// attachments and summary (all "default", which lower-cases).
std::string expand(std::string_view pattern) {
  // Copies the pattern character by character and replaces only the braces that enclose a single
  // word.
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Braces also write exclusive bounds, as in "attachment_count:{0 TO *}". Such a brace follows
    // a colon and is copied, as is one without a closing partner.
    if (pattern[i] != '{' || pattern.find('}', i) == std::string_view::npos ||
        (i > 0 && pattern[i - 1] == ':')) {
      out.push_back(pattern[i]);
      continue;
    }
    const size_t close = pattern.find('}', i);
    const std::string word(pattern.substr(i + 1, close - i - 1));
    // A pair around several words or around nothing is no placeholder either, so the brace is
    // copied and the scan goes on behind it.
    if (word.find(' ') != std::string::npos || word.empty()) {
      out.push_back(pattern[i]);
      continue;
    }
    // The url clause keeps the word as written and the other three get it in lower case: {Cat}
    // gives url:"Cat" but body:"cat".
    std::string lower = word;
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out += "(?url:\"" + word + "\" ?body:\"" + lower + "\" ?attachments:\"" + lower +
           "\" ?summary:\"" + lower + "\")";
    // Points at the closing brace, so that the loop's own step moves past it.
    i = close;
  }
  return out;
}

// A query text with its expected outcome, shared by the table of renderings and the table of
// errors.
struct ParserCase {
  std::string_view text;
  std::string_view expected;  // rendering ({w} expanded) or "error: " + the error's text
};

// Renderings: "+" Must, "-" MustNot, "?" Should; "()" is a clause without members;
// phrases list their terms with positions between < and >.
const ParserCase kResolvedCases[] = {
    // Blank texts.
    {"", "()"},
    {" \t\n", "()"},
    // Words and the program's typical queries.
    {"cats", "{cats}"},
    {"Cats", "(?url:\"Cats\" ?body:\"cats\" ?attachments:\"cats\" ?summary:\"cats\")"},
    {"cats dogs", "(+{cats} +{dogs})"},
    {"flags:reply", "flags:\"reply\""},
    {"flags:Reply", "flags:\"reply\""},
    {"privacy:public", "privacy:\"public\""},
    {"\"new york\"",
     "(?url:\"new york\" ?body:<\"new\"@0 \"york\"@1> ?attachments:<\"new\"@0 \"york\"@1>"
     " ?summary:<\"new\"@0 \"york\"@1>)"},
    {"url:\"https://example.com/a\"", "url:\"https://example.com/a\""},
    {"body:\"https://example.com/a\"", "body:<\"https\"@0 \"example\"@1 \"com\"@2 \"a\"@3>"},
    {"* AND -flags:reply", "(+* -flags:\"reply\")"},
    {"* -flags:reply", "(+* -flags:\"reply\")"},
    {"*", "*"},
    {"source_type:7881707766797332334", "source_type:7881707766797332334"},
    {"item_type:1 source_type:32782392107492722", "(+item_type:1 +source_type:32782392107492722)"},
    {"attachment_count:>0", "attachment_count:{0 TO *}"},
    {"attachment_count:<=3", "attachment_count:{* TO 3]"},
    {"attachment_count:\"+7\"", "attachment_count:7"},
    {"timef:>20190101.1312", "timef:{20190101.1312 TO *}"},
    {"timef:[20170000 TO 20190000]", "timef:[20170000 TO 20190000]"},
    {"timef:[20170000 TO *}", "timef:[20170000 TO *}"},
    {"timef:[* TO *]", "()"},
    {"cats timef:[* TO *]", "(+{cats} +())"},
    {"time:\"2020-10-18T14:35:02Z\"", "time:2020-10-18T14:35:02Z"},
    // Dates become whole seconds in UTC.
    {"time:'2020-10-18t16:35:02.999+02:00'", "time:2020-10-18T14:35:02Z"},
    {"time:[2020-01-01T00:00:00Z TO 2021-01-01T00:00:00-01:30}",
     "time:[2020-01-01T00:00:00Z TO 2021-01-01T01:30:00Z}"},
    {"id:42", "id:42"},
    {"delta:-5", "delta:-5"},
    {"delta:[-10 TO -2]", "delta:[-10 TO -2]"},
    {"pinned:true", "pinned:true"},
    {"timef:1e3", "timef:1000"},
    // Operators and occurs, conjunction by default.
    {"a OR b", "(?{a} ?{b})"},
    {"a AND b OR c", "(?(+{a} +{b}) ?{c})"},
    {"a OR b AND c", "(?{a} ?(+{b} +{c}))"},
    {"a b OR c", "(+{a} ?{b} ?{c})"},
    {"a -b", "(+{a} -{b})"},
    {"a NOT b", "(+{a} -{b})"},
    {"a AND -b", "(+{a} -{b})"},
    {"+a", "{a}"},
    // A nested clause that only excludes passes beside a positive member.
    {"a AND NOT b", "(+{a} +(-{b}))"},
    {"a OR -b", "(?{a} ?(-{b}))"},
    {"(a b) OR c", "(?(+{a} +{b}) ?{c})"},
    {"flags:(reply -poll)", "(+flags:\"reply\" -flags:\"poll\")"},
    // Analysis: "default" splits, lower-cases and drops tokens of 40 bytes or more; "raw"
    // keeps the whole text.
    {"abc*", "(?url:\"abc*\" ?body:\"abc\" ?attachments:\"abc\" ?summary:\"abc\")"},
    {"body:!!!", "()"},
    {"body:aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd", "()"},
    {"aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd",
     "url:\"aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd\""},
    {"cats body:aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd", "(+{cats} +())"},
    {"body:\"new york\"~1", "body:<\"new\"@0 \"york\"@1>~1"},
    {"body:\"new yo\"*", "body:<\"new\"@0 \"yo\"@1>*"},
    {"body:\"york\"~3", "body:\"york\""},
    {"nopos:york", "nopos:\"york\""},
    // Boosts: a factor within the 32-bit float epsilon of 1 is dropped.
    {"cats^2", "{cats}^2"},
    {"flags:reply^0.5", "flags:\"reply\"^0.5"},
    {"flags:reply^1.00000005", "flags:\"reply\""},
    {"flags:reply^1.0000002", "flags:\"reply\"^1.0000002"},
    {"flags:reply^1000000000000000000000000000000000000000", "flags:\"reply\"^inf"},
    {"(a -b)^3", "(+{a} -{b})^3"},
    // Sets.
    {"flags: IN [reply Poll]", "flags:IN [\"reply\" \"poll\"]"},
    {"attachment_count: IN [1 2]", "attachment_count:IN [1 2]"},
    {"url: IN [\"https://a.b/c d\"]", "url:IN [\"https://a.b/c d\"]"},
    // Types without a place in the post schema.
    {"blob:aGk=", "blob:0x6869"},
    {"ip:'1.2.3.4'", "ip:0x00000000000000000000ffff01020304"},
    {"ip:'::1'", "ip:0x00000000000000000000000000000001"},
    {"category:'/a/b'", "category:0x610062"},
};

// Walks texts through syntax, field lookup and analysis. For "cats dogs", the two words become two
// Must members, and each is spread over the four default fields as Should clauses.
TEST_F(QueryParserTest, ResolvesQueryTexts) {
  for (const ParserCase& c : kResolvedCases) {
    SCOPED_TRACE(c.text);
    // Every expectation passes through expand, including those without a placeholder, which come
    // back unchanged.
    EXPECT_EQ(resolved(c.text), expand(c.expected));
  }
}

// These entries hold the bare error text. The test adds the "error: " prefix for the rendering and
// compares the text as it stands for parse_query.
const ParserCase kErrorCases[] = {
    // Syntax errors repeat the whole text.
    {"a AND", "Syntax Error: a AND"},
    {"a OR", "Syntax Error: a OR"},
    {"(a", "Syntax Error: (a"},
    {"\"new york", "Syntax Error: \"new york"},
    {"AND", "Syntax Error: AND"},
    {"time:2020-10-18T14:35:02Z", "Syntax Error: time:2020-10-18T14:35:02Z"},
    // Queries that only exclude.
    {"-flags:reply", "Invalid query: Only excluding terms given"},
    {"NOT a", "Invalid query: Only excluding terms given"},
    {"-a -b", "Invalid query: Only excluding terms given"},
    {"(-a)^2", "Invalid query: Only excluding terms given"},
    {"-a body:!!!", "Invalid query: Only excluding terms given"},
    // Only a bare empty result is exempt, not one under a boost.
    {"(body:!!!)^2", "Invalid query: Only excluding terms given"},
    // Fields.
    {"titel:cat", "Field does not exist: 'titel'"},
    {"titel:>3", "Field does not exist: 'titel'"},
    {"titel: IN [a]", "Field does not exist: 'titel'"},
    {"stored_only:cat", "The field 'stored_only' is not declared as indexed"},
    {"fast_only:>3", "The field 'fast_only' is not declared as indexed"},
    {"nopos:\"new york\"", "The field 'nopos' does not have positions indexed"},
    {"klingon_text:qapla",
     "The tokenizer '\"klingon\"' for the field '\"klingon_text\"' is unknown"},
    // The first error in tree order wins, and resolution errors come before the check for
    // exclusions.
    {"titel:a attachment_count:x", "Field does not exist: 'titel'"},
    {"attachment_count:x titel:a", "Expected a valid integer: 'invalid digit found in string'"},
    {"-titel:a", "Field does not exist: 'titel'"},
    // Values.
    {"attachment_count:>abc", "Expected a valid integer: 'invalid digit found in string'"},
    {"attachment_count:abc", "Expected a valid integer: 'invalid digit found in string'"},
    {"id:\"-1\"", "Expected a valid integer: 'invalid digit found in string'"},
    {"id:\"\"", "Expected a valid integer: 'cannot parse integer from empty string'"},
    {"id:18446744073709551616",
     "Expected a valid integer: 'number too large to fit in target type'"},
    {"delta:-9223372036854775809",
     "Expected a valid integer: 'number too small to fit in target type'"},
    {"timef:abc", "Expected a valid float: 'invalid float literal'"},
    {"timef:>2019-01", "Expected a valid float: 'invalid float literal'"},
    {"pinned:yes", "Expected a bool value: 'provided string was not `true` or `false`'"},
    {"time:\"2020-10-18\"", "The date field has an invalid format"},
    {"time:\"2020-02-30T00:00:00Z\"", "The date field has an invalid format"},
    {"time:>2020-10-18T14:35:02", "The date field has an invalid format"},
    {"blob:a", "Expected base64: 'invalid length 1'"},
    {"ip:1.2.3", "The ip field is malformed: invalid IP address syntax"},
    {"category:a", "The facet field is malformed: facet path \"a\" does not start with '/'"},
    // Phrases and bounds.
    {"body:\"new\"*",
     "The phrase '\"new\"' does not produce at least two terms using the tokenizer "
     "'\"default\"'"},
    {"[a TO b]", "Unsupported query: Range query need to target a specific field."},
    {"body:[a TO b-c]",
     "Unsupported query: Range query boundary cannot have multiple tokens: \"b-c\"."},
    {"body:>!!!", "Unsupported query: Range query boundary cannot have multiple tokens: \"!!!\"."},
    {"flags: IN [reply b-c]",
     "Unsupported query: Range query boundary cannot have multiple tokens: \"b-c\"."},
    {"IN [a b]", "Unsupported query: Set query need to target a specific field."},
    {"body:*", "Unsupported query: Exists query is not supported."},
};

TEST_F(QueryParserTest, ReportsErrorsWithTheirTexts) {
  for (const ParserCase& c : kErrorCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(resolved(c.text), "error: " + std::string(c.expected));
    // The full build has to report the same error as the resolved tree, so the second stage
    // neither hides nor rewords it.
    const QueryParserResult<QueryPtr> query = parser_.parse_query(c.text);
    // Stops the test if the parse succeeded, since the next line reads an error that would not
    // exist.
    ASSERT_FALSE(query.ok());
    EXPECT_EQ(query.error().to_string(), c.expected);
  }
}

TEST_F(QueryParserTest, WithoutConjunctionAbsentOccursAreShould) {
  // The fixture's parser is already switched to conjunction, so this test needs one of its own
  // with the default left alone.
  const QueryParser parser = QueryParser::for_index(
      index_, {fields_.url, fields_.body, fields_.attachments, fields_.summary});
  EXPECT_EQ(resolved_with(parser, "cats dogs"), expand("(?{cats} ?{dogs})"));
  // An explicit "+" on one word does not make its unmarked neighbours required: "a" stays a Should
  // member.
  EXPECT_EQ(resolved_with(parser, "a +b -c"), expand("(?{a} +{b} -{c})"));
  EXPECT_EQ(resolved_with(parser, "a AND b"), expand("(+{a} +{b})"));
}

TEST_F(QueryParserTest, ValuesWithoutFieldNeedDefaultFields) {
  // An empty list of default fields is accepted here. It turns into an error once a text has a
  // value without a field.
  QueryParser parser = QueryParser::for_index(index_, {});
  parser.set_conjunction_by_default();
  EXPECT_EQ(resolved_with(parser, "cats"),
            "error: No default field declared and no field specified in query");
  EXPECT_EQ(resolved_with(parser, "flags:reply"), "flags:\"reply\"");
  // Ranges and the all query need no default field.
  EXPECT_EQ(resolved_with(parser, "* -timef:<3"), "(+* -timef:{* TO 3})");
}

TEST_F(QueryParserTest, DefaultFieldsKeepTheirOrderAndSkipFieldsWithoutTokens) {
  // Summary comes before url here, the reverse of their order in the schema, so the rendering
  // below shows that the caller's order counts.
  QueryParser parser = QueryParser::for_index(index_, {fields_.summary, fields_.url});
  parser.set_conjunction_by_default();
  EXPECT_EQ(resolved_with(parser, "Cat"), "(?summary:\"cat\" ?url:\"Cat\")");
  // "default" drops the punctuation, "raw" keeps it: one literal stands alone.
  EXPECT_EQ(resolved_with(parser, "!!!"), "url:\"!!!\"");
}

// The cases of the engine's contract on the built query objects.
TEST_F(QueryParserTest, BuildsTheQueryObjects) {
  // Blank texts and texts that analyze to nothing match nothing.
  for (const std::string_view text : {"", " ", "timef:[* TO *]", "body:!!!"}) {
    SCOPED_TRACE(text);
    const QueryPtr query = built(text);
    // The next line dereferences the query to print it, so a null pointer has to end the test
    // first.
    ASSERT_NE(query, nullptr);
    EXPECT_NE(dynamic_cast<const EmptyQuery*>(query.get()), nullptr) << query->debug_string();
  }

  // Two words: two Must members, each a union of the four default fields.
  const QueryPtr cat_dog = built("cat dog");
  // The casts in this test give plain pointers into objects owned by the QueryPtr, which has to
  // stay alive while they are used.
  const auto* top = dynamic_cast<const BooleanQuery*>(cat_dog.get());
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->clauses().size(), 2u);
  for (const auto& [occur, member] : top->clauses()) {
    EXPECT_EQ(occur, Occur::kMust);
    const auto* fields = dynamic_cast<const BooleanQuery*>(member.get());
    ASSERT_NE(fields, nullptr);
    ASSERT_EQ(fields->clauses().size(), 4u);
    for (const auto& [field_occur, term] : fields->clauses()) {
      EXPECT_EQ(field_occur, Occur::kShould);
      const auto* term_query = dynamic_cast<const TermQuery*>(term.get());
      ASSERT_NE(term_query, nullptr);
      // A single word asks for frequencies but not positions, although a field such as body has
      // positions indexed for phrases.
      EXPECT_EQ(term_query->record_option(), IndexRecordOption::kFreq);
    }
  }

  // An empty member is removed, the rest stays.
  const QueryPtr trimmed = built("flags:reply body:!!! timef:[* TO *]");
  const auto* trimmed_bool = dynamic_cast<const BooleanQuery*>(trimmed.get());
  // One clause is left and it still sits inside a BooleanQuery: removing the empty members does
  // not unwrap the remaining one.
  ASSERT_NE(trimmed_bool, nullptr);
  ASSERT_EQ(trimmed_bool->clauses().size(), 1u);
  EXPECT_NE(dynamic_cast<const TermQuery*>(trimmed_bool->clauses()[0].second.get()), nullptr);

  EXPECT_NE(dynamic_cast<const AllQuery*>(built("*").get()), nullptr);

  const QueryPtr phrase = built("body:\"new big york\"~2");
  const auto* phrase_query = dynamic_cast<const PhraseQuery*>(phrase.get());
  ASSERT_NE(phrase_query, nullptr);
  EXPECT_EQ(phrase_query->slop(), 2u);
  ASSERT_EQ(phrase_query->phrase_terms().size(), 3u);
  // Phrase terms are pairs of position and term, counted from 0, so the third word is at position
  // 2.
  EXPECT_EQ(phrase_query->phrase_terms()[2].first, 2u);
  EXPECT_EQ(phrase_query->phrase_terms()[2].second, Term::from_field_text(fields_.body, "york"));

  const QueryPtr prefix = built("body:\"new yo\"*");
  const auto* prefix_query = dynamic_cast<const PhrasePrefixQuery*>(prefix.get());
  ASSERT_NE(prefix_query, nullptr);
  // The unfinished word is kept as the last phrase term, unchanged, and the query object's type
  // marks it as a prefix.
  EXPECT_EQ(prefix_query->phrase_terms().back().second, Term::from_field_text(fields_.body, "yo"));

  const QueryPtr range = built("timef:>20190101.1312");
  const auto* range_query = dynamic_cast<const RangeQuery*>(range.get());
  ASSERT_NE(range_query, nullptr);
  EXPECT_EQ(range_query->field_name(), "timef");
  EXPECT_EQ(range_query->value_type(), Type::kF64);
  // ">" excludes its own value and leaves the other end open.
  EXPECT_EQ(range_query->lower().kind, BoundKind::kExcluded);
  EXPECT_EQ(range_query->upper().kind, BoundKind::kUnbounded);
  // Field(6) is "timef" by its place in the schema. The bound is held as the serialized bytes of
  // the value without the field, which is why the term is taken apart here.
  const Term lower_term = Term::from_field_f64(Field(6), 20190101.1312);
  EXPECT_EQ(range_query->lower().value, Bytes(lower_term.serialized_value_bytes().begin(),
                                              lower_term.serialized_value_bytes().end()));

  const QueryPtr set = built("flags: IN [reply poll reply]");
  const auto* set_query = dynamic_cast<const TermSetQuery*>(set.get());
  ASSERT_NE(set_query, nullptr);
  // "reply" is given twice and counts once, leaving two terms.
  EXPECT_EQ(set_query->terms().size(), 2u);

  const QueryPtr boosted = built("flags:reply^2.5");
  const auto* boost_query = dynamic_cast<const BoostQuery*>(boosted.get());
  ASSERT_NE(boost_query, nullptr);
  // 2.5 has an exact binary form, so it can be compared without a tolerance.
  EXPECT_EQ(boost_query->boost(), 2.5f);
  EXPECT_NE(dynamic_cast<const TermQuery*>(&boost_query->query()), nullptr);
}

// Parsed queries run against a few posts: what the program's users see.
class QueryParserSearchTest : public QueryParserTest {
 protected:
  // The schema is built without the field whose analyzer is unknown, since documents are indexed
  // here. The base class is constructed first, so its schema is ready for the index.
  QueryParserSearchTest() : QueryParserTest(/*indexable=*/true), test_index_(fields_.schema) {}

  // One row of the table below. The rows are filled by position, so a changed member order has to
  // be followed there.
  struct Post {
    std::string_view body, summary, flags, url, time;
    double timef;
    uint64_t attachment_count, source_type;
  };

  void SetUp() override {
    const Schema& schema = fields_.schema;
    // Dereferences the lookup without a check, so a name passed here must exist in the schema.
    auto field = [&](std::string_view name) { return *schema.find_field(name); };
    // Both ids are above 2^53, where double no longer holds every integer. Storing and querying
    // them by exact value needs the 64-bit integer path throughout.
    constexpr uint64_t kTwitter = 32782392107492722ULL;
    constexpr uint64_t kMastodon = 7881707766797332334ULL;
    const Post posts[] = {
        {"Cats and dogs", "", "post", "https://example.com/a", "2020-10-18T14:35:02Z",
         20201018.143502, 0, kMastodon},
        {"New York is big", "", "reply", "https://example.com/b", "2019-01-01T13:12:00Z",
         20190101.1312, 2, kTwitter},
        {"new big york", "", "reply media", "https://example.com/c", "2017-06-01T00:00:00Z",
         20170601.0, 1, kTwitter},
        {"dogs only", "cats", "post", "https://example.com/d", "2018-05-05T00:00:00Z", 20180505.0,
         0, kMastodon},
        {"york new dogs", "", "boost", "https://example.com/e", "2021-01-01T00:00:00Z", 20210101.0,
         3, kMastodon},
    };
    // One segment, its documents in the order above.
    std::vector<VorlaneDocument> docs;
    // Counts up with the rows, so a post's id, its place in the table and its document number in
    // the segment are the same.
    uint64_t id = 0;
    for (const Post& post : posts) {
      VorlaneDocument& doc = docs.emplace_back();
      doc.add_u64(field("id"), id++);
      doc.add_text(field("body"), post.body);
      // A post without a summary gets no value for the field, not an empty text.
      if (!post.summary.empty()) doc.add_text(field("summary"), post.summary);
      doc.add_text(field("flags"), post.flags);
      doc.add_text(field("url"), post.url);
      // The result is dereferenced unchecked, so the times in the table have to be valid RFC 3339
      // texts with an offset.
      doc.add_date(field("time"), *detail::parse_rfc3339(post.time));
      doc.add_f64(field("timef"), post.timef);
      doc.add_u64(field("attachment_count"), post.attachment_count);
      doc.add_u64(field("source_type"), post.source_type);
    }
    ASSERT_OK(test_index_.add_segment(std::move(docs)));
    // The searcher is taken after the segment has been added, so that it sees the posts.
    ASSERT_OK_AND_ASSIGN(Searcher searcher, test_index_.searcher());
    searcher_.emplace(std::move(searcher));
  }

  // The posts a query text matches, by their position above, or the error's text.
  std::string matches(std::string_view text) const {
    QueryParserResult<QueryPtr> query = parser_.parse_query(text);
    if (!query.ok()) return "error: " + query.error().to_string();
    // The first star unwraps the parse result and the second the pointer to the query. Parse and
    // search failures return different prefixes, so a failed case shows which stage went wrong.
    const Result<std::vector<DocAddress>> docs = searcher_->search(**query, DocSetCollector());
    if (!docs.ok()) return "search error: " + docs.error().to_string();
    std::string out;
    for (const DocAddress& address : *docs) {
      // The document number alone identifies a post, because all posts are in one segment. With a
      // second segment the numbers would repeat.
      out += (out.empty() ? "" : " ") + std::to_string(address.doc_id);
    }
    return out;
  }

  testing_search::TestIndex test_index_;
  // Stays empty until SetUp has filled the index, because a searcher can't be taken before then.
  std::optional<Searcher> searcher_;
};

TEST_F(QueryParserSearchTest, QueriesMatchThePostsTheyDescribe) {
  // Words may match in different fields: "cats dogs" finds post 3, which has "dogs" in its body
  // and "cats" in its summary. A slop of 1 lets "new york" also match "new big york" in post 2,
  // while post 4 has the words in reverse order and needs the reversed phrase.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" ", ""},
      {"*", "0 1 2 3 4"},
      {"cats", "0 3"},
      {"CATS^2", "0 3"},
      {"cats dogs", "0 3"},
      {"dogs -cats", "4"},
      {"dogs NOT cats", "4"},
      {"dogs AND -cats", "4"},
      // A nested clause that only excludes matches nothing.
      {"dogs AND NOT cats", ""},
      {"dogs OR -cats", "0 3 4"},
      {"(cats OR york) AND flags:post", "0 3"},
      {"dogs*", "0 3 4"},
      {"\"new york\"", "1"},
      {"body:\"new york\"~1", "1 2"},
      {"body:\"york new\"", "4"},
      {"body:\"new yo\"*", "1"},
      {"flags:reply", "1 2"},
      {"* AND -flags:reply", "0 3 4"},
      {"flags: IN [boost media]", "2 4"},
      {"timef:>20190101.1312", "0 4"},
      {"timef:>=20190101.1312", "0 1 4"},
      {"timef:[20170000 TO 20190000]", "2 3"},
      {"timef:[* TO *]", ""},
      {"attachment_count:>0", "1 2 4"},
      {"attachment_count:0", "0 3"},
      {"source_type:7881707766797332334", "0 3 4"},
      {"time:\"2020-10-18T14:35:02Z\"", "0"},
      {"time:[2018-01-01T00:00:00Z TO 2020-10-18T14:35:02Z]", "0 1 3"},
      {"time:{2018-01-01T00:00:00Z TO 2020-10-18T14:35:02Z}", "1 3"},
      {"url:\"https://example.com/a\"", "0"},
      {"\"https://example.com/a\"", "0"},
      {"-flags:reply", "error: Invalid query: Only excluding terms given"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(matches(text), expected);
  }
}

TEST(QueryParserErrorTest, EveryKindRendersItsText) {
  // Names and phrases in some messages are quoted in a debug form that escapes them, so a quote
  // inside a phrase becomes \" and a line break becomes \n. Other messages insert the text as it
  // is.
  const std::pair<QueryParserError, std::string_view> cases[] = {
      {QueryParserError::syntax_error("a AND"), "Syntax Error: a AND"},
      {QueryParserError::unsupported_query("x"), "Unsupported query: x"},
      {QueryParserError::field_does_not_exist("f"), "Field does not exist: 'f'"},
      {QueryParserError::expected_int("d"), "Expected a valid integer: 'd'"},
      {QueryParserError::expected_base64("d"), "Expected base64: 'd'"},
      {QueryParserError::expected_float("d"), "Expected a valid float: 'd'"},
      {QueryParserError::expected_bool("d"), "Expected a bool value: 'd'"},
      {QueryParserError::all_but_query_forbidden(), "Invalid query: Only excluding terms given"},
      {QueryParserError::no_default_field_declared(),
       "No default field declared and no field specified in query"},
      {QueryParserError::field_not_indexed("f"), "The field 'f' is not declared as indexed"},
      {QueryParserError::field_does_not_have_positions_indexed("f"),
       "The field 'f' does not have positions indexed"},
      {QueryParserError::phrase_prefix_requires_at_least_two_terms("a \"b\"", "raw"),
       "The phrase '\"a \\\"b\\\"\"' does not produce at least two terms using the tokenizer "
       "'\"raw\"'"},
      {QueryParserError::unknown_tokenizer("f\n", "t"),
       "The tokenizer '\"t\"' for the field '\"f\\n\"' is unknown"},
      {QueryParserError::range_must_not_have_phrase(),
       "A range query cannot have a phrase as one of the bounds"},
      {QueryParserError::date_format_error(), "The date field has an invalid format"},
      {QueryParserError::facet_format_error("d"), "The facet field is malformed: d"},
      {QueryParserError::ip_format_error("d"), "The ip field is malformed: d"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.to_string(), text);
  }
  // The explicit length of 7 keeps the final zero byte, at which a plain C string would end.
  // Control characters without a short escape are written by their hexadecimal code.
  EXPECT_EQ(debug_quoted(std::string_view("a\\b\t\x01\x7f\0", 7)), "\"a\\\\b\\t\\u{1}\\u{7f}\\0\"");
  // Multi-byte characters stay; bytes that are not UTF-8 never reach an error text raw.
  EXPECT_EQ(debug_quoted("\xC3\xBC\xFF\xC3"), "\"\xC3\xBC\\xff\\xc3\"");
}

// Value texts that the grammar rarely lets through but that a quoted value can carry.
TEST(QueryParserValuesTest, FloatsFollowDecimalNotation) {
  // Values out of range are not errors: too large gives infinity with its sign, and too small
  // gives 0. A zero with a huge exponent stays 0.
  const std::pair<std::string_view, double> ok[] = {
      {"1.5", 1.5},
      {"+1.5", 1.5},
      {"-0.25", -0.25},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"1e999", INFINITY},
      {"-1e999", -INFINITY},
      {"1e-999", 0.0},
      {"0.000e400", 0.0},
      {"inf", INFINITY},
      {"-Infinity", -INFINITY},
  };
  for (const auto& [text, value] : ok) {
    SCOPED_TRACE(text);
    const QueryParserResult<double> parsed = detail::parse_f64_value(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
    EXPECT_EQ(*parsed, value);
  }
  // NaN is unequal to itself, so it can't be compared in the table above.
  EXPECT_TRUE(std::isnan(*detail::parse_f64_value("NaN")));
  // Stricter than strtod, which would take hexadecimal digits, a leading space and "nan(1)". A
  // sign needs a number behind it, and so does an exponent, before and after the "e".
  for (const std::string_view text :
       {"", "+", "-", "+-1", "++1", "1e", "0x10", "1,5", " 1", "nan(1)", "1.5.2", "e5", "."}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(detail::parse_f64_value(text).ok());
  }
}

TEST(QueryParserValuesTest, IntegersCoverTheirWholeRange) {
  // Largest and smallest values must pass exactly; the errors for one step beyond them follow
  // below and in the error table.
  EXPECT_EQ(*detail::parse_u64_value("18446744073709551615"), UINT64_MAX);
  // A leading plus is accepted for unsigned values as well.
  EXPECT_EQ(*detail::parse_u64_value("+0"), 0u);
  EXPECT_EQ(*detail::parse_i64_value("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*detail::parse_i64_value("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(detail::parse_i64_value("9223372036854775808").error().detail(),
            "number too large to fit in target type");
  // A lone sign is reported as an invalid digit and not as an empty text, unlike the empty string
  // itself.
  EXPECT_EQ(detail::parse_u64_value("+").error().detail(), "invalid digit found in string");
  // A non-digit after an overflow is still a non-digit.
  EXPECT_EQ(detail::parse_u64_value("99999999999999999999x").error().detail(),
            "invalid digit found in string");
}

TEST(QueryParserValuesTest, DatesAreRfc3339) {
  // Fractions are kept to nanoseconds, and the tenth digit of ".1234567891" is cut off, not
  // rounded. An offset is subtracted to reach UTC: 01:00 at +01:00 is midnight. Times before 1970
  // are negative, so one second before gives -1'000'000'000.
  const std::pair<std::string_view, int64_t> ok[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.5Z", 500'000'000},
      {"1970-01-01T00:00:00.1234567891Z", 123'456'789},
      {"1970-01-01T01:00:00+01:00", 0},
      {"1969-12-31T23:59:59-00:00", -1'000'000'000},
      {"2000-02-29T12:00:00z", 951'825'600'000'000'000},
  };
  for (const auto& [text, nanos] : ok) {
    SCOPED_TRACE(text);
    const QueryParserResult<DateTime> parsed = detail::parse_rfc3339(text);
    ASSERT_TRUE(parsed.ok());
    // The value parser keeps the nanoseconds. Cutting to whole seconds, as the resolved trees
    // show, happens later.
    EXPECT_EQ(parsed->into_timestamp_nanos(), nanos);
  }
  // The offset is required and needs its colon, hour 24 and second 60 are refused, and a point
  // must be followed by digits. Days are checked against the calendar: 2021 has no 29 February,
  // whereas 2000 in the table above does.
  for (const std::string_view text :
       {"", "2020-10-18", "2020-10-18T14:35:02", "2020-10-18 14:35:02Z", "2020-10-18T14:35Z",
        "2020-10-18T24:00:00Z", "2020-10-18T14:35:60Z", "2021-02-29T00:00:00Z",
        "2020-13-01T00:00:00Z", "2020-10-18T14:35:02.Z", "2020-10-18T14:35:02+0100",
        "2020-10-18T14:35:02+24:00", "2020-10-18T14:35:02Zx", "20-10-18T14:35:02Z"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(detail::parse_rfc3339(text).ok());
  }
}

TEST(QueryParserValuesTest, AddressesBytesAndFacets) {
  const std::pair<std::string_view, std::array<uint8_t, 16>> ips[] = {
      {"10.0.0.255", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 255}},
      {"::", {}},
      {"1::", {0, 1}},
      {"2001:db8::ff00:42:8329",
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0x42, 0x83, 0x29}},
      {"1:2:3:4:5:6:7:8", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {"::ffff:1.2.3.4", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}},
  };
  for (const auto& [text, octets] : ips) {
    SCOPED_TRACE(text);
    const QueryParserResult<IpAddr> parsed = detail::parse_ip_addr(text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->octets, octets);
  }
  // Refused are IPv4 parts above 255 or with a leading zero, a second "::", groups of more than
  // four digits and an IPv4 part that is not at the end. "1:2:3:4:5:6:7::8" already has eight
  // groups and leaves nothing for "::" to stand for.
  for (const std::string_view text :
       {"", "1.2.3", "1.2.3.256", "01.2.3.4", "1.2.3.4.5", ":::", "1::2::3", "1:2:3:4:5:6:7",
        "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::8", "12345::", "g::", "1.2.3.4::", ":1::"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(detail::parse_ip_addr(text).ok());
  }

  EXPECT_EQ(*detail::parse_base64(""), Bytes{});
  EXPECT_EQ(*detail::parse_base64("aGVsbG8="), Bytes({'h', 'e', 'l', 'l', 'o'}));
  // Covers the last two signs of the standard alphabet, "/" for 63 and "+" for 62, and an ending
  // with two padding signs.
  EXPECT_EQ(*detail::parse_base64("aGk/+w=="), Bytes({'h', 'i', 0x3f, 0xfb}));
  // Padding is required, so "aGk" fails where "aGk=" would pass. It may stand only at the end, and
  // nothing can follow it.
  for (const std::string_view text : {"a", "aGk", "a=Gk", "aG=k", "====", "aGk=aGk=", "aG!k"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(detail::parse_base64(text).ok());
  }

  // The leading slash is dropped and a zero byte separates the segments. An escaped slash belongs
  // to its segment and is stored without the backslash. The length of 5 is given because the text
  // contains that zero byte.
  EXPECT_EQ(detail::parse_facet("/a/b\\/c")->encoded, std::string("a\0b/c", 5));
  // The root has no segments, so its encoding is empty, which is valid.
  EXPECT_EQ(detail::parse_facet("/")->encoded, "");
  // A backslash at the end has nothing to escape and makes the path malformed.
  EXPECT_FALSE(detail::parse_facet("/a\\").ok());
}

}  // namespace
}  // namespace vorlane
