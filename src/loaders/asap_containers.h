// The containers of the ASAP2 reader: a text-keyed ordered map (a
// height-balanced search tree) with an iterator, a stack, an
// index-addressable growable array and a doubly linked list.
//
// Each container owns what it holds: dropping a value (clear, destroy,
// remove without taking it out, set over an existing item) runs the
// value's destructor, which is what the owner's release routine does.
// Operations that hand a value back (pop, take) move it out unreleased.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ksx {

// --- name_map ---------------------------------------------------------------------

// Key comparison: 1 the key sorts before the node's key, 2 equal, 0 after.
int name_map_compare_bytes(const std::string& key, const std::string& node_key);

template <class V>
class name_map {
public:
    struct node {
        std::string key;
        V value;
        std::unique_ptr<node> left, right;
        int balance = 0;   // height(right) - height(left): -1, 0, +1
        int height = 1;
    };
    using compare_fn = int (*)(const std::string&, const std::string&);

    explicit name_map(compare_fn compare = name_map_compare_bytes) : compare_(compare) {}

    size_t size() const { return count_; }
    void clear() {
        release(std::move(root_));
        count_ = 0;
    }
    ~name_map() { clear(); }
    name_map(const name_map&) = delete;
    name_map& operator=(const name_map&) = delete;

    // 1 inserted; 0 when the key is present already (nothing changes).
    int insert(const std::string& key, V value) {
        bool added = false;
        root_ = insert_at(std::move(root_), key, value, added);
        if (added) ++count_;
        return added ? 1 : 0;
    }
    V* find(const std::string& key) {
        node* n = root_.get();
        while (n) {
            const int c = compare_(key, n->key);
            if (c == 2) return &n->value;
            n = c == 1 ? n->left.get() : n->right.get();
        }
        return nullptr;
    }
    const V* find(const std::string& key) const { return const_cast<name_map*>(this)->find(key); }
    // Takes the pair out unreleased; nullopt when the key is absent.
    std::optional<std::pair<std::string, V>> take(const std::string& key) {
        std::optional<std::pair<std::string, V>> out;
        root_ = remove_at(std::move(root_), key, out);
        if (out) --count_;
        return out;
    }
    // Removes and releases the pair: 1 removed, 0 absent.
    int remove(const std::string& key) { return take(key) ? 1 : 0; }

    // Calls fn(key, value) in ascending key order; a false result stops the walk.
    template <class F>
    void visit(F fn) {
        std::vector<node*> path;
        node* n = root_.get();
        while (n || !path.empty()) {
            while (n) {
                path.push_back(n);
                n = n->left.get();
            }
            n = path.back();
            path.pop_back();
            if (!fn(n->key, n->value)) return;
            n = n->right.get();
        }
    }
    int height() const { return h(root_.get()); }
    const node* root() const { return root_.get(); }

    // A walk in both directions with a stack of the nodes on the path.
    class iterator {
    public:
        explicit iterator(name_map& m) : map_(m) {}
        int first() { return edge(false); }
        int last() { return edge(true); }
        int next() { return step(false); }
        int previous() { return step(true); }
        int seek(const std::string& key) {
            path_.clear();
            node* n = map_.root_.get();
            while (n) {
                path_.push_back(n);
                const int c = map_.compare_(key, n->key);
                if (c == 2) return 1;
                n = c == 1 ? n->left.get() : n->right.get();
            }
            path_.clear();
            return 0;
        }
        const std::string* key() const { return path_.empty() ? nullptr : &path_.back()->key; }
        V* value() const { return path_.empty() ? nullptr : &path_.back()->value; }

    private:
        static node* side(node* n, bool right) { return right ? n->right.get() : n->left.get(); }
        int edge(bool right) {
            path_.clear();
            for (node* n = map_.root_.get(); n; n = side(n, right)) path_.push_back(n);
            return path_.empty() ? 0 : 1;
        }
        // In-order successor (or predecessor) along the kept path.
        int step(bool back) {
            if (path_.empty()) return 0;
            node* n = path_.back();
            if (node* s = side(n, !back)) {
                for (; s; s = side(s, back)) path_.push_back(s);
                return 1;
            }
            for (;;) {
                node* child = path_.back();
                path_.pop_back();
                if (path_.empty()) return 0;
                if (side(path_.back(), back) == child) return 1;
            }
        }
        name_map& map_;
        std::vector<node*> path_;
    };

private:
    using ptr = std::unique_ptr<node>;
    static int h(const node* n) { return n ? n->height : 0; }
    static void fix(node* n) {
        n->height = 1 + std::max(h(n->left.get()), h(n->right.get()));
        n->balance = h(n->right.get()) - h(n->left.get());
    }
    static ptr rotate_right(ptr n) {
        ptr l = std::move(n->left);
        n->left = std::move(l->right);
        fix(n.get());
        l->right = std::move(n);
        fix(l.get());
        return l;
    }
    static ptr rotate_left(ptr n) {
        ptr r = std::move(n->right);
        n->right = std::move(r->left);
        fix(n.get());
        r->left = std::move(n);
        fix(r.get());
        return r;
    }
    // Single or double rotation where the heights differ by two.
    static ptr rebalance(ptr n) {
        fix(n.get());
        if (n->balance < -1) {
            if (n->left->balance > 0) n->left = rotate_left(std::move(n->left));
            return rotate_right(std::move(n));
        }
        if (n->balance > 1) {
            if (n->right->balance < 0) n->right = rotate_right(std::move(n->right));
            return rotate_left(std::move(n));
        }
        return n;
    }
    ptr insert_at(ptr n, const std::string& key, V& value, bool& added) {
        if (!n) {
            n = std::make_unique<node>();
            n->key = key;
            n->value = std::move(value);
            added = true;
            return n;
        }
        const int c = compare_(key, n->key);
        if (c == 2) return n;
        if (c == 1) n->left = insert_at(std::move(n->left), key, value, added);
        else n->right = insert_at(std::move(n->right), key, value, added);
        return rebalance(std::move(n));
    }
    static ptr take_min(ptr n, ptr& min) {
        if (!n->left) {
            ptr rest = std::move(n->right);
            min = std::move(n);
            return rest;
        }
        n->left = take_min(std::move(n->left), min);
        return rebalance(std::move(n));
    }
    ptr remove_at(ptr n, const std::string& key, std::optional<std::pair<std::string, V>>& out) {
        if (!n) return n;
        const int c = compare_(key, n->key);
        if (c == 1) {
            n->left = remove_at(std::move(n->left), key, out);
        } else if (c == 0) {
            n->right = remove_at(std::move(n->right), key, out);
        } else {
            out.emplace(std::move(n->key), std::move(n->value));
            if (!n->left) return std::move(n->right);
            if (!n->right) return std::move(n->left);
            ptr min;
            ptr rest = take_min(std::move(n->right), min);
            min->left = std::move(n->left);
            min->right = std::move(rest);
            return rebalance(std::move(min));
        }
        return rebalance(std::move(n));
    }
    // Post-order release without deep recursion.
    static void release(ptr n) {
        std::vector<ptr> work;
        if (n) work.push_back(std::move(n));
        while (!work.empty()) {
            ptr x = std::move(work.back());
            work.pop_back();
            if (x->left) work.push_back(std::move(x->left));
            if (x->right) work.push_back(std::move(x->right));
        }
    }

    ptr root_;
    size_t count_ = 0;
    compare_fn compare_;
};

// --- value_stack ------------------------------------------------------------------

template <class V>
class value_stack {
public:
    void push(V v) { items_.push_back(std::move(v)); }
    // The top value taken off; an empty V when the stack is empty.
    V pop() {
        if (items_.empty()) return V{};
        V v = std::move(items_.back());
        items_.pop_back();
        return v;
    }
    const V* peek() const { return items_.empty() ? nullptr : &items_.back(); }
    // The value n below the top (0: the top); null beyond the bottom.
    const V* at_depth(size_t n) const { return n < items_.size() ? &items_[items_.size() - 1 - n] : nullptr; }
    void drop(size_t n) { items_.resize(items_.size() - std::min(n, items_.size())); }
    void clear() { items_.clear(); }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

private:
    std::vector<V> items_;
};

// --- item_array -------------------------------------------------------------------

// Items are owned pointers; a null entry is an empty slot.
template <class T>
class item_array {
public:
    explicit item_array(size_t capacity = 50, size_t step = 50) : step_(step ? step : 1) { items_.reserve(capacity); cap_ = capacity; }
    size_t count() const { return items_.size(); }
    size_t capacity() const { return cap_; }
    T* get(size_t i) const { return i < items_.size() ? items_[i].get() : nullptr; }
    // An item at the index; one there already is released first.
    void set(size_t i, std::unique_ptr<T> item) {
        if (i >= cap_) grow_to(i + 1 + step_);
        if (i >= items_.size()) items_.resize(i + 1);
        items_[i] = std::move(item);
    }
    void append(std::unique_ptr<T> item) {
        if (items_.size() >= cap_) grow_to(cap_ + step_);
        items_.push_back(std::move(item));
    }
    void insert(size_t i, std::unique_ptr<T> item) {
        if (i >= items_.size()) return set(i, std::move(item));
        if (items_.size() >= cap_) grow_to(cap_ + step_);
        items_.insert(items_.begin() + std::ptrdiff_t(i), std::move(item));
    }
    // Releases n items from the index; with shift the tail moves down, else
    // the slots become empty.
    void remove(size_t i, size_t n, bool shift) {
        if (i >= items_.size()) return;
        n = std::min(n, items_.size() - i);
        if (shift) {
            const size_t old = items_.size();
            items_.erase(items_.begin() + std::ptrdiff_t(i), items_.begin() + std::ptrdiff_t(i + n));
            if (n > step_) cap_ = old + step_ - n;
        } else {
            for (size_t k = i; k < i + n; ++k) items_[k].reset();
        }
    }
    // Drops the empty slots; more than one step unused shrinks the capacity.
    void compact() {
        std::vector<std::unique_ptr<T>> kept;
        for (auto& p : items_)
            if (p) kept.push_back(std::move(p));
        items_ = std::move(kept);
        if (cap_ - items_.size() > step_) cap_ = items_.size() + step_;
    }
    bool resize(size_t n) {
        if (n < items_.size()) return false;
        cap_ = n;
        return true;
    }
    void clear() {
        items_.clear();
        cap_ = step_;
    }

private:
    void grow_to(size_t n) {
        cap_ = n;
        items_.reserve(n);
    }
    std::vector<std::unique_ptr<T>> items_;
    size_t cap_ = 0;
    size_t step_;
};

// --- item_list --------------------------------------------------------------------

template <class V>
class item_list {
public:
    struct node {
        V value;
        node* previous = nullptr;
        node* next = nullptr;
    };
    item_list() = default;
    item_list(const item_list&) = delete;
    item_list& operator=(const item_list&) = delete;
    ~item_list() { clear(); }

    node* head() const { return head_; }
    node* tail() const { return tail_; }
    size_t count() const { return count_; }

    node* push_front(V v) { return link(new node{std::move(v)}, nullptr, head_); }
    node* push_back(V v) { return link(new node{std::move(v)}, tail_, nullptr); }
    node* insert_before(node* at, V v) {
        if (!at || at == head_) return push_front(std::move(v));
        return link(new node{std::move(v)}, at->previous, at);
    }
    node* insert_after(node* at, V v) {
        if (!at || at == tail_) return push_back(std::move(v));
        return link(new node{std::move(v)}, at, at->next);
    }
    // The value taken off; an empty V when the list is empty.
    V pop_front() { return head_ ? take(head_) : V{}; }
    V pop_back() { return tail_ ? take(tail_) : V{}; }
    void remove(node* n) {
        if (n) take(n);
    }
    void clear() {
        while (head_) take(head_);
    }

private:
    node* link(node* n, node* before, node* after) {
        n->previous = before;
        n->next = after;
        (before ? before->next : head_) = n;
        (after ? after->previous : tail_) = n;
        ++count_;
        return n;
    }
    V take(node* n) {
        (n->previous ? n->previous->next : head_) = n->next;
        (n->next ? n->next->previous : tail_) = n->previous;
        --count_;
        V v = std::move(n->value);
        delete n;
        return v;
    }
    node* head_ = nullptr;
    node* tail_ = nullptr;
    size_t count_ = 0;
};

}  // namespace ksx
