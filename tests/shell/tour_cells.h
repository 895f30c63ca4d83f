/*
 * tour_cells.h - the tour's output (examples/tour.tsql) read cell by cell,
 * for the tests that run it on other engines and compare it with
 * tests/shell/tour.expected apart from how the engines pad and write
 * numbers.
 */
#ifndef TOUR_CELLS_H
#define TOUR_CELLS_H

#include <sstream>
#include <string>
#include <vector>

/* "11.20" and "6.0" as "11.2" and "6"; anything else as it is. */
inline std::string plain_number(const std::string &s) {
    size_t dot = s.find('.');
    if (s.empty() || dot == std::string::npos ||
        s.find_first_not_of("-0123456789.") != std::string::npos)
        return s;
    size_t end = s.find_last_not_of('0');
    if (end == dot) end--;
    return s.substr(0, end + 1);
}

/* The output line by line, table rows cell by cell without the padding
 * (the widths follow the longest value, and the database texts differ),
 * rule lines as "-"; with numbers_plain every number cell and
 * ":name = number" plain, with without_db the shell's own row for the
 * variable db left out. */
inline std::vector<std::string> tour_cells(const std::string &out, bool numbers_plain,
                                           bool without_db) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.find_first_not_of("-+") == std::string::npos) {
            lines.push_back("-");
            continue;
        }
        if (line.find(" | ") == std::string::npos) {
            size_t eq = line.find(" = ");
            if (numbers_plain && line[0] == ':' && eq != std::string::npos)
                line = line.substr(0, eq + 3) + plain_number(line.substr(eq + 3));
            lines.push_back(line);
            continue;
        }
        std::string joined, cell;
        std::istringstream row(line);
        while (std::getline(row, cell, '|')) {
            size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
            cell = a == std::string::npos ? "" : cell.substr(a, b - a + 1);
            joined += (joined.empty() ? "" : "|") + (numbers_plain ? plain_number(cell) : cell);
        }
        if (without_db && joined.rfind("db|", 0) == 0) continue;
        lines.push_back(joined);
    }
    return lines;
}

#endif
