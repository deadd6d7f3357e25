#include "vorlane/query_grammar/detail/aggregate.h"

#include <utility>

namespace vorlane::detail {
namespace {

using Member = UserInputAst::Member;
using Group = std::vector<Member>;

UserInputAst single_member_clause(Occur occur, UserInputAst ast) {
  std::vector<Member> members;
  members.push_back(Member{occur, std::move(ast)});
  return UserInputAst::clause(std::move(members));
}

}  // namespace

UserInputAst aggregate_binary_expressions(std::vector<OperandMember> members) {
  // Members joined by AND share a group; every other member opens a group of its own.
  std::vector<Group> groups;
  for (size_t i = 0; i < members.size(); ++i) {
    OperandMember& member = members[i];
    const std::optional<BinaryOperand> next =
        i + 1 < members.size() ? members[i + 1].op : std::nullopt;
    if (member.op == BinaryOperand::kAnd) {
      if (groups.empty()) groups.emplace_back();
      groups.back().push_back(Member{member.occur.value_or(Occur::kMust), std::move(member.ast)});
      continue;
    }
    // The member leads a group: it is required by a following AND, optional when an OR
    // touches it on either side, and keeps the absent occur between plain blanks.
    std::optional<Occur> fallback;
    if (next == BinaryOperand::kAnd) {
      fallback = Occur::kMust;
    } else if (member.op == BinaryOperand::kOr || next == BinaryOperand::kOr) {
      fallback = Occur::kShould;
    }
    Group group;
    if (member.occur == Occur::kMustNot && fallback == Occur::kShould) {
      // An optional exclusion: a should-member that itself only excludes.
      group.push_back(
          Member{Occur::kShould, single_member_clause(Occur::kMustNot, std::move(member.ast))});
    } else {
      group.push_back(Member{member.occur ? member.occur : fallback, std::move(member.ast)});
    }
    groups.push_back(std::move(group));
  }

  if (groups.size() == 1) {
    Group& group = groups.front();
    if (group.size() == 1 && group.front().occur != Occur::kMustNot) {
      return std::move(group.front().ast);
    }
    return UserInputAst::clause(std::move(group));
  }
  std::vector<Member> result;
  result.reserve(groups.size());
  for (Group& group : groups) {
    if (group.size() == 1) {
      result.push_back(std::move(group.front()));
    } else {
      result.push_back(Member{Occur::kShould, UserInputAst::clause(std::move(group))});
    }
  }
  return UserInputAst::clause(std::move(result));
}

UserInputAst rewrite_top_level(UserInputAst ast) {
  auto* clause = std::get_if<UserInputAst::Clause>(&ast.node);
  if (clause == nullptr) return ast;
  for (Member& member : clause->members) {
    if (member.occur) continue;
    auto* inner = std::get_if<UserInputAst::Clause>(&member.ast.node);
    if (inner == nullptr || inner->members.size() != 1) continue;
    Member lifted = std::move(inner->members.front());
    member = std::move(lifted);
  }
  return ast;
}

}  // namespace vorlane::detail
