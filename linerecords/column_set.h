// The values bound into a query and the columns its rows are read into, a slice of rows
// at a time, bound onto a soci::statement through its public exchange.
//
//   std::vector<std::string> names;
//   std::vector<long long> runs;
//   ColumnSet columns(5000);
//   columns.Use(low).Use(high).Into(names).Into(runs);
//   soci::statement st(session);
//   columns.BindUses(st);
//   columns.BindIntos(st);
//   ... prepare, execute; after each slice: columns.Refill();
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <soci/soci.h>

namespace linerecords {

class ColumnSet {
public:
    explicit ColumnSet(size_t sliceRows) : m_sliceRows(sliceRows) {}

    size_t SliceRows() const { return m_sliceRows; }

    // A value bound in the order of the query's placeholders; it is read when the
    // statement executes, so it must live until then.
    template <typename T>
    ColumnSet& Use(const T& value)
    {
        m_uses.push_back([&value](soci::statement& st) { st.exchange(soci::use(value)); });
        return *this;
    }

    // A column of the result, sized to one slice.
    template <typename T>
    ColumnSet& Into(std::vector<T>& column)
    {
        column.resize(m_sliceRows);
        m_intos.push_back([&column](soci::statement& st) { st.exchange(soci::into(column)); });
        m_refills.push_back([&column, rows = m_sliceRows] { column.resize(rows); });
        return *this;
    }

    void BindUses(soci::statement& st) const
    {
        for (const auto& bind : m_uses) bind(st);
    }
    void BindIntos(soci::statement& st) const
    {
        for (const auto& bind : m_intos) bind(st);
    }
    // Sizes every column to a whole slice again: a fetch shrinks them to the rows read.
    void Refill() const
    {
        for (const auto& refill : m_refills) refill();
    }

private:
    size_t m_sliceRows;
    std::vector<std::function<void(soci::statement&)>> m_uses, m_intos;
    std::vector<std::function<void()>> m_refills;
};

// Prepares `sql` on `st` with the bindings of `columns` that `bindUses` and `bindIntos`
// choose, ready to execute.
inline void PrepareWith(soci::statement& st, const std::string& sql, const ColumnSet& columns, bool bindUses,
                        bool bindIntos)
{
    if (bindUses) columns.BindUses(st);
    if (bindIntos) columns.BindIntos(st);
    st.alloc();
    st.prepare(sql);
    st.define_and_bind();
}

// Runs `sql` with the values and columns of `columns` and calls `batch` after each slice
// of rows has been read into the columns (which are then sized to a whole slice again).
// SQLite steps through its result; PostgreSQL's client library would hold a whole
// result, so there the rows come through a cursor of the session's transaction.
inline void ScanSlices(soci::session& session, bool postgres, const std::string& sql, const ColumnSet& columns,
                       const std::function<void()>& batch)
{
    if (postgres) {
        const std::string cursor = "report_rows";
        {
            soci::statement declare(session);
            PrepareWith(declare, "DECLARE " + cursor + " NO SCROLL CURSOR FOR " + sql, columns, true, false);
            declare.execute(true);
        }
        soci::statement fetch(session);
        PrepareWith(fetch, "FETCH FORWARD " + std::to_string(columns.SliceRows()) + " FROM " + cursor, columns, false,
                    true);
        while (fetch.execute(true)) {
            batch();
            columns.Refill();
        }
        session << "CLOSE " + cursor;
        return;
    }
    soci::statement query(session);
    PrepareWith(query, sql, columns, true, true);
    query.execute();
    while (query.fetch()) {
        batch();
        columns.Refill();
    }
}

}  // namespace linerecords
