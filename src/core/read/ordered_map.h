#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace sheetfold
{

// A map from text to V that keeps the order in which keys were first inserted
// (file keys in load order, sheets in workbook order, tables top to bottom).
template <class V> class OrderedMap
{
  public:
    using Entry = std::pair<QString, V>;

    bool contains(const QString &key) const { return index_.contains(key); }
    qsizetype size() const { return static_cast<qsizetype>(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    bool isEmpty() const { return entries_.empty(); }

    // Inserts the key at the end when new; returns its value.
    V &operator[](const QString &key)
    {
        auto it = index_.constFind(key);
        if (it != index_.constEnd())
            return entries_[static_cast<size_t>(*it)].second;
        index_.insert(key, static_cast<qsizetype>(entries_.size()));
        entries_.emplace_back(key, V{});
        return entries_.back().second;
    }
    void insert(const QString &key, V value) { (*this)[key] = std::move(value); }

    const V *find(const QString &key) const
    {
        auto it = index_.constFind(key);
        return it == index_.constEnd() ? nullptr : &entries_[static_cast<size_t>(*it)].second;
    }
    V *find(const QString &key)
    {
        auto it = index_.constFind(key);
        return it == index_.constEnd() ? nullptr : &entries_[static_cast<size_t>(*it)].second;
    }
    // The value of a key, or a default value when absent.
    V value(const QString &key) const
    {
        const V *v = find(key);
        return v ? *v : V{};
    }

    bool remove(const QString &key)
    {
        auto it = index_.constFind(key);
        if (it == index_.constEnd())
            return false;
        const auto pos = static_cast<size_t>(*it);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
        index_.clear();
        for (size_t i = 0; i < entries_.size(); ++i)
            index_.insert(entries_[i].first, static_cast<qsizetype>(i));
        return true;
    }
    void clear()
    {
        entries_.clear();
        index_.clear();
    }

    QStringList keys() const
    {
        QStringList out;
        out.reserve(size());
        for (const auto &e : entries_)
            out.append(e.first);
        return out;
    }

    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    bool operator==(const OrderedMap &o) const { return entries_ == o.entries_; }

  private:
    std::vector<Entry> entries_;
    QHash<QString, qsizetype> index_;
};

} // namespace sheetfold
