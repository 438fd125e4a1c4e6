// Names the rows of parameterised tables. A row carries `name`; a row made
// of several (testing::Combine) is named by their names one after another.
#ifndef CORVEX_TESTS_TABLE_ROWS_H
#define CORVEX_TESTS_TABLE_ROWS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>

namespace cvxtest {

template <typename Row>
std::string name_of(const Row &row)
{
    return row.name;
}

template <typename... Rows, std::size_t... I>
std::string name_of(const std::tuple<Rows...> &rows, std::index_sequence<I...>)
{
    std::string name;
    (void)std::initializer_list<int>{(name += name_of(std::get<I>(rows)), 0)...};
    return name;
}

template <typename... Rows>
std::string name_of(const std::tuple<Rows...> &rows)
{
    return name_of(rows, std::index_sequence_for<Rows...>());
}

// The name generator for INSTANTIATE_TEST_SUITE_P.
struct RowName {
    template <typename Row>
    std::string operator()(const testing::TestParamInfo<Row> &info) const
    {
        return name_of(info.param);
    }
};

} // namespace cvxtest

#endif
