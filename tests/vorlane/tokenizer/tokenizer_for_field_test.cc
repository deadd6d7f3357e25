/*
 * Checks the path from a schema field to an analyzer: tokenizer_for_field reads the field's
 * options in the schema, then looks the tokenizer name up in the manager. The fixture builds one
 * schema with text, numeric and JSON fields, and the tests pick the field that shows the case they
 * need. Success is judged by the tokens that come out, failure by the error message.
 */
#include "vorlane/tokenizer/tokenizer_for_field.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorlane/schema/field_options.h"
#include "vorlane/schema/schema.h"

#include "support/test_support.h"
#include "token_test_util.h"

namespace vorlane {
namespace {

using ::testing::ElementsAre;
using testing_tokens::analyze;
using testing_tokens::texts;

TextOptions text_with_tokenizer(const std::string& name) {
  TextOptions options = full_text();
  // indexing is dereferenced unchecked, so this relies on full_text() having set it.
  options.indexing->tokenizer = name;
  return options;
}

class TokenizerForFieldTest : public ::testing::Test {
 protected:
  TokenizerForFieldTest() {
    SchemaBuilder builder;
    text_ = builder.add_text_field("text", full_text() | stored_text());
    keyword_ = builder.add_text_field("kind", keyword_text());
    stored_only_ = builder.add_text_field("body", stored_text());
    // The schema builds although the default manager has no such name; it matters only at lookup.
    unknown_ = builder.add_text_field("t", text_with_tokenizer("klingon"));
    // The quote in the name makes the error message show its escaping.
    count_ = builder.add_u64_field("a\"b", NumericOptions{.indexed = true});
    JsonObjectOptions json;
    json.indexing = TextFieldIndexing{.tokenizer = "whitespace"};
    json_ = builder.add_field(FieldEntry("attrs", FieldType::json_object(json)));
    json_unindexed_ = builder.add_field(FieldEntry("raw_json", FieldType::json_object({})));
    schema_ = std::move(builder).build();
  }

  std::vector<std::string> words(Field field, const std::string& text) {
    Result<TextAnalyzer> analyzer = tokenizer_for_field(schema_, field, manager_);
    // The error text becomes the single element, so a failed lookup shows its reason in the
    // matcher's output.
    if (!analyzer.ok()) return {analyzer.error().to_string()};
    return texts(analyze(*analyzer, text));
  }

  // googletest constructs the fixture anew for each test, so an analyzer registered by one test
  // does not reach the next.
  TokenizerManager manager_ = TokenizerManager::default_manager();
  Schema schema_;
  Field text_, keyword_, stored_only_, unknown_, count_, json_, json_unindexed_;
};

TEST_F(TokenizerForFieldTest, ReturnsTheNamedAnalyzer) {
  EXPECT_THAT(words(text_, "Hello, World!"), ElementsAre("hello", "world"));
  EXPECT_THAT(words(keyword_, "Hello, World!"), ElementsAre("Hello, World!"));
  // "a-B" stays whole and keeps its capital, which shows that the tokenizer named in the JSON
  // options was used and not "default".
  EXPECT_THAT(words(json_, "a-B c"), ElementsAre("a-B", "c"));
}

TEST_F(TokenizerForFieldTest, AnalyzerRegisteredLaterIsFound) {
  EXPECT_THAT(tokenizer_for_field(schema_, unknown_, manager_),
              IsErrorWith("An invalid argument was passed: 'No Tokenizer found for field "
                          "{\"name\":\"t\",\"type\":\"text\",\"options\":{\"indexing\":{"
                          "\"record\":\"position\",\"fieldnorms\":true,\"tokenizer\":"
                          "\"klingon\"}"));
  // Schema and field stay the same; registering the name is enough, because the lookup happens at
  // the call and not when the schema is built.
  manager_.register_analyzer("klingon", *manager_.get("whitespace"));
  EXPECT_THAT(words(unknown_, "Qapla' batlh"), ElementsAre("Qapla'", "batlh"));
}

TEST_F(TokenizerForFieldTest, FieldsWithoutAnalyzerFail) {
  EXPECT_THAT(tokenizer_for_field(schema_, count_, manager_),
              IsErrorWith("Schema error: '\"a\\\"b\" is not a text field.'"));
  EXPECT_THAT(tokenizer_for_field(schema_, stored_only_, manager_),
              IsErrorWith("An invalid argument was passed: 'No indexing options set for field "
                          "{\"name\":\"body\",\"type\":\"text\""));
  EXPECT_THAT(tokenizer_for_field(schema_, json_unindexed_, manager_),
              IsErrorWith("No indexing options set for field {\"name\":\"raw_json\""));
}

}  // namespace
}  // namespace vorlane
