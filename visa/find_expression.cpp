#include "find_expression.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

// The expression is compiled into a small automaton and every resource string is run
// through it once, keeping the set of states it can be in after each character. That
// takes time in proportion to the lengths of the two texts, whatever the expression:
// a caller's "?*?*?*..." or "((a*)*)*" cannot keep viFindRsrc busy for minutes, as it
// would with a matcher that tries one way after the other.
namespace visa {
namespace {

// Groups nest no deeper than this; a deeper expression is malformed (and would
// otherwise be compiled by recursion as deep as the caller likes).
constexpr int kMaxGroupDepth = 64;

unsigned char Lower(unsigned char c) { return static_cast<unsigned char>(std::tolower(c)); }

struct CharList {
    bool negated = false;
    std::vector<std::pair<unsigned char, unsigned char>> ranges;  // lower case

    bool Contains(unsigned char c) const
    {
        const unsigned char lower = Lower(c);
        bool found = false;
        for (const auto& range : ranges)
            if (lower >= range.first && lower <= range.second) found = true;
        return found != negated;
    }
};

struct State {
    enum Kind { kChar, kAny, kList, kSplit, kMatch } kind;
    unsigned char c = 0;  // kChar, lower case
    int list = -1;        // kList
    int out = -1;         // next state; kSplit: first way
    int out1 = -1;        // kSplit: second way, or -1
};

// A piece of the automaton: where it starts and the exits still to be connected
// (state, 0 for out or 1 for out1).
struct Piece {
    int start = -1;
    std::vector<std::pair<int, int>> exits;
};

struct Automaton {
    std::vector<State> states;
    std::vector<CharList> lists;
    int start = -1;
};

class Compiler {
public:
    explicit Compiler(const std::string& expression) : m_text(expression) {}

    bool Compile(Automaton& automaton)
    {
        m_automaton = &automaton;
        Piece whole;
        if (m_text.empty() || !Alternatives(whole) || m_pos != m_text.size()) return false;
        const int match = Add(State{State::kMatch});
        Connect(whole, match);
        automaton.start = whole.start;
        return true;
    }

private:
    int Add(State state)
    {
        m_automaton->states.push_back(state);
        return static_cast<int>(m_automaton->states.size()) - 1;
    }

    void Connect(const Piece& piece, int target)
    {
        for (const auto& exit : piece.exits) {
            State& state = m_automaton->states[exit.first];
            (exit.second == 0 ? state.out : state.out1) = target;
        }
    }

    bool AtEnd() const { return m_pos >= m_text.size(); }
    char Peek() const { return m_text[m_pos]; }

    // a|b|...
    bool Alternatives(Piece& piece)
    {
        if (!Sequence(piece)) return false;
        while (!AtEnd() && Peek() == '|') {
            ++m_pos;
            Piece other;
            if (!Sequence(other)) return false;
            const int split = Add(State{State::kSplit, 0, -1, piece.start, other.start});
            piece.start = split;
            piece.exits.insert(piece.exits.end(), other.exits.begin(), other.exits.end());
        }
        return true;
    }

    // Repeated atoms up to '|', ')' or the end; an empty sequence matches the empty text.
    bool Sequence(Piece& piece)
    {
        const int empty = Add(State{State::kSplit});
        piece.start = empty;
        piece.exits = {{empty, 0}};
        while (!AtEnd() && Peek() != '|' && Peek() != ')') {
            Piece atom;
            if (!RepeatedAtom(atom)) return false;
            Connect(piece, atom.start);
            piece.exits = std::move(atom.exits);
        }
        return true;
    }

    bool RepeatedAtom(Piece& piece)
    {
        if (!Atom(piece)) return false;
        if (AtEnd() || (Peek() != '*' && Peek() != '+')) return true;
        const bool allowNone = Peek() == '*';
        ++m_pos;
        // A repeat of a repeat ("?**") is malformed, as in every regular expression syntax.
        if (!AtEnd() && (Peek() == '*' || Peek() == '+')) return false;
        const int loop = Add(State{State::kSplit, 0, -1, piece.start, -1});
        Connect(piece, loop);
        if (allowNone) piece.start = loop;
        piece.exits = {{loop, 1}};
        return true;
    }

    bool Atom(Piece& piece)
    {
        const char c = m_text[m_pos++];
        switch (c) {
        case '*':
        case '+': return false;  // nothing before it to repeat
        case '{':
        case '&': return false;  // attribute clauses are not supported
        case '?': return Single(State{State::kAny}, piece);
        case '[': return List(piece);
        case '(': {
            if (++m_depth > kMaxGroupDepth) return false;
            if (!Alternatives(piece) || AtEnd() || Peek() != ')') return false;
            ++m_pos;
            --m_depth;
            return true;
        }
        case '\\':
            if (AtEnd()) return false;
            return Single(State{State::kChar, Lower(static_cast<unsigned char>(m_text[m_pos++]))}, piece);
        default: return Single(State{State::kChar, Lower(static_cast<unsigned char>(c))}, piece);
        }
    }

    bool Single(State state, Piece& piece)
    {
        const int index = Add(state);
        piece.start = index;
        piece.exits = {{index, 0}};
        return true;
    }

    // [list] or [^list]: characters and ranges a-z, '\' escaping the next one; the list
    // ends at the first ']' that is not escaped.
    bool List(Piece& piece)
    {
        CharList list;
        if (!AtEnd() && Peek() == '^') {
            list.negated = true;
            ++m_pos;
        }
        std::vector<unsigned char> chars;
        std::vector<bool> escaped;
        for (;;) {
            if (AtEnd()) return false;
            char c = m_text[m_pos++];
            if (c == ']') break;
            bool isEscaped = false;
            if (c == '\\') {
                if (AtEnd()) return false;
                c = m_text[m_pos++];
                isEscaped = true;
            }
            chars.push_back(static_cast<unsigned char>(c));
            escaped.push_back(isEscaped);
        }
        for (size_t i = 0; i < chars.size(); ++i) {
            const bool range = i + 2 < chars.size() && chars[i + 1] == '-' && !escaped[i + 1];
            unsigned char first = chars[i], last = range ? chars[i + 2] : chars[i];
            if (first > last) return false;
            // Letters of either case: a range is kept in lower case, with the letters
            // it holds in upper case added as their lower-case selves.
            for (unsigned c = first; c <= last; ++c) {
                const unsigned char lower = Lower(static_cast<unsigned char>(c));
                list.ranges.emplace_back(lower, lower);
            }
            if (range) i += 2;
        }
        m_automaton->lists.push_back(std::move(list));
        return Single(State{State::kList, 0, static_cast<int>(m_automaton->lists.size()) - 1}, piece);
    }

    const std::string& m_text;
    size_t m_pos = 0;
    int m_depth = 0;
    Automaton* m_automaton = nullptr;
};

// Adds `state` and every state reachable from it without reading a character.
void Enter(const Automaton& automaton, int state, std::vector<int>& set, std::vector<char>& inSet)
{
    std::vector<int> pending{state};
    while (!pending.empty()) {
        const int s = pending.back();
        pending.pop_back();
        if (s < 0 || inSet[s]) continue;
        inSet[s] = 1;
        const State& node = automaton.states[s];
        if (node.kind == State::kSplit) {
            pending.push_back(node.out1);
            pending.push_back(node.out);
        } else {
            set.push_back(s);
        }
    }
}

bool Run(const Automaton& automaton, const std::string& resource)
{
    const size_t count = automaton.states.size();
    std::vector<int> current, next;
    std::vector<char> inCurrent(count, 0), inNext(count, 0);
    Enter(automaton, automaton.start, current, inCurrent);
    for (char ch : resource) {
        const unsigned char c = static_cast<unsigned char>(ch);
        for (int s : current) {
            const State& node = automaton.states[s];
            const bool takes = (node.kind == State::kChar && node.c == Lower(c)) || node.kind == State::kAny ||
                               (node.kind == State::kList && automaton.lists[node.list].Contains(c));
            if (takes) Enter(automaton, node.out, next, inNext);
        }
        current.swap(next);
        next.clear();
        inCurrent.swap(inNext);
        std::fill(inNext.begin(), inNext.end(), 0);
        if (current.empty()) return false;
    }
    for (int s : current)
        if (automaton.states[s].kind == State::kMatch) return true;
    return false;
}

}  // namespace

bool FindExpressionValid(const std::string& expression)
{
    Automaton automaton;
    return Compiler(expression).Compile(automaton);
}

bool FindExpressionMatches(const std::string& expression, const std::string& resource)
{
    Automaton automaton;
    return Compiler(expression).Compile(automaton) && Run(automaton, resource);
}

}  // namespace visa
