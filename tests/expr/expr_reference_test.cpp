// Random integer and Boolean expressions checked by Python at test time
// (tests/expr/expr_reference.py): each expression is built as a tree,
// written in the expression language with only the parentheses that its
// precedence needs (and some more), evaluated, and handed to Python with
// the same tree as calls that compute the value and the result type with
// unbounded integers. So the precedence levels, the 64-bit wrapping, the
// truncating division, the clamped shifts and the radix rule are checked
// against an independent computation.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "expr_fixture.h"
#include "support/python_reference.h"

namespace ksx::test {
namespace {

struct node {
    std::string text;
    std::string py;
    int level;      // precedence of the top operator; 13 for a primary
    bool boolean;   // a comparison or logical result
};

struct generator {
    std::mt19937_64 rng;
    explicit generator(uint64_t seed) : rng(seed) {}
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    node literal() {
        char b[64];
        switch (pick(0, 5)) {
            case 0: {
                const uint64_t v = uint64_t(pick(0, 20));
                std::snprintf(b, sizeof b, "%llu", (unsigned long long)v);
                return {b, "lit('Integer'," + std::string(b) + ")", 13, false};
            }
            case 1: {
                const uint64_t v = rng() >> pick(1, 63);
                std::snprintf(b, sizeof b, "%llu", (unsigned long long)v);
                return {b, "lit('Integer'," + std::string(b) + ")", 13, false};
            }
            case 2: {
                const uint64_t v = pick(0, 1) ? rng() : uint64_t(pick(0, 300));
                std::snprintf(b, sizeof b, "0x%llX", (unsigned long long)v);
                return {b, "lit('Hex'," + std::string(b) + ")", 13, false};
            }
            case 3: {
                const int v = pick(0, 15);
                std::string digits;
                for (int bit = 3; bit >= 0; --bit) digits += char('0' + ((v >> bit) & 1));
                return {"0y" + digits, "lit('Binary',0b" + digits + ")", 13, false};
            }
            case 4: {
                const char c = char('a' + pick(0, 25));
                return {std::string("'") + c + "'", "lit('Ascii'," + std::to_string(int(c)) + ")", 13, false};
            }
            default: {
                const int v = pick(0, 70);
                return {std::to_string(v) + ".", "lit('Integer'," + std::to_string(v) + ")", 13, false};
            }
        }
    }

    // Parentheses where the operand would otherwise bind differently (or
    // at random, which must change nothing).
    std::string operand(const node& n, int min_level) {
        return n.level < min_level || pick(0, 9) == 0 ? "(" + n.text + ")" : n.text;
    }

    node integer(int depth) {
        if (depth == 0 || pick(0, 3) == 0) return literal();
        if (pick(0, 7) == 0) {
            const node a = integer(depth - 1);
            const bool minus = pick(0, 1);
            std::string t = operand(a, 11);
            // "--" would be the range operator.
            if (minus && t[0] == '-') t = "(" + t + ")";
            return {(minus ? "-" : "~") + t, (minus ? "neg(" : "inv(") + a.py + ")", 11, false};
        }
        struct op {
            const char* text;
            const char* py;
            int level;
        };
        static const op ops[] = {{"|", "bor", 4},  {"^", "bxor", 5}, {"&", "band", 6}, {"+", "add", 8},
                                 {"-", "sub", 8},  {"*", "mul", 9},  {"/", "div", 9},  {"%", "mod", 9},
                                 {"<<", "shl", 10}, {">>", "shr", 10}};
        const op& o = ops[pick(0, int(std::size(ops)) - 1)];
        const node l = integer(depth - 1), r = integer(depth - 1);
        // Binary levels loop from the left: a left operand of the same
        // level needs no parentheses, a right one does.
        std::string rt = operand(r, o.level + 1);
        // "--", "++" and "<-" style joins that would read as one token.
        if ((o.text[0] == '-' || o.text[0] == '+') && rt[0] == o.text[0]) rt = "(" + rt + ")";
        return {operand(l, o.level) + o.text + rt, std::string(o.py) + "(" + l.py + "," + r.py + ")", o.level, false};
    }

    node comparison(int depth) {
        static const char* rel[] = {"<", "<=", "==", "!=", ">=", ">"};
        const char* r = rel[pick(0, 5)];
        const node a = integer(depth), b = integer(depth);
        return {operand(a, 8) + r + operand(b, 8), std::string("cmp('") + r + "'," + a.py + "," + b.py + ")", 7, true};
    }

    node boolean(int depth) {
        if (depth == 0 || pick(0, 2) == 0) return comparison(pick(0, 2));
        struct op {
            const char* text;
            const char* py;
            int level;
        };
        static const op ops[] = {{"||", "lor", 1}, {"^^", "lxor", 2}, {"&&", "land", 3}, {":O:", "lor", 1}};
        const op& o = ops[pick(0, 3)];
        const node l = boolean(depth - 1), r = boolean(depth - 1);
        return {operand(l, o.level) + o.text + operand(r, o.level + 1), std::string(o.py) + "(" + l.py + "," + r.py + ")",
                o.level, true};
    }
};

std::string run_reference(const std::string& cases) {
    return testing_support::run_python_reference("tests/expr/expr_reference.py", cases);
}

struct expr_reference : expr_test {};

TEST_F(expr_reference, RandomExpressionsAgreeWithPython) {
    const char* seed_text = std::getenv("KSX_EXPR_SEED");
    generator g(seed_text ? std::strtoull(seed_text, nullptr, 0) : 0x6578707231ULL);
    std::string cases;
    int errors = 0;
    for (int i = 0; i < 3000; ++i) {
        const node n = i % 3 == 0 ? g.boolean(3) : g.integer(g.pick(1, 5));
        if (n.text.size() > 4000) continue;
        const outcome o = run(n.text);
        std::string kind, value;
        if (o.ok) {
            kind = type_name(type_code(o.type));
            value = std::to_string(o.i());
        } else {
            kind = "ERR";
            value = std::to_string(o.r.value.error.no);
            ++errors;
        }
        cases += n.text + "\t" + n.py + "\t" + kind + "\t" + value + "\n";
    }
    // Some cases divide by zero; most do not.
    EXPECT_GT(errors, 0);
    EXPECT_LT(errors, 600);
    EXPECT_EQ(run_reference(cases), "");
}

}  // namespace
}  // namespace ksx::test
