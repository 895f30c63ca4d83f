// plots.cpp - the two plots of tarvbench's report, thread scaling and cost
// growth, made by gnuplot from data files written beside the report.
#include "driver.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace bench {

// Writes the points to two data files and a gnuplot script in dir, runs gnuplot on them, and links
// the resulting images from r.md. growth must not be empty and should go from fewest to most rows,
// since its ends set the x range.
void write_plots(const std::string &dir, const std::string &stem,
                 const std::vector<ThreadResult> &threads, const std::vector<GrowthPoint> &growth,
                 Report &r) {
    std::string tdat = dir + "/" + stem + "-threads.dat", gdat = dir + "/" + stem + "-growth.dat";
    std::string gp = dir + "/" + stem + ".gp";
    {
        // The streams live in this block so that they are flushed and closed before gnuplot reads
        // the files.
        std::ofstream t(tdat);
        t << "# threads speedup_c speedup_native\n";
        // Scaling is per thread, so multiplying by the thread count gives the speed-up: 0.9 at 4
        // threads plots as 3.6, above the 0.8*x line at 3.2.
        for (auto &x : threads)
            t << x.threads << " " << x.scaling * x.threads << " " << x.native_scaling * x.threads
              << "\n";
        std::ofstream g(gdat);
        g << "# rows ns_per_row_c ns_per_row_e\n";
        for (auto &x : growth) g << x.rows << " " << x.c_ns << " " << x.e_ns << "\n";
        std::ofstream s(gp);
        // Settings carry over between the plots: the grid and the y axis from zero serve both, and
        // logscale x must come after the first. Growth from 1000 to 1000000 rows gives the x range
        // 500 to 2000000.
        s << "set terminal pngcairo size 800,500 noenhanced\n"
          << "set output '" << dir << "/" << stem << "-threads.png'\n"
          << "set title 'Thread scaling: query to memory, one session and file per thread'\n"
          << "set xlabel 'threads'\nset ylabel 'speed-up over one thread'\n"
          << "set key left top\nset grid\nset xrange [0:*]\nset yrange [0:*]\n"
          << "plot '" << tdat << "' using 1:2 with linespoints lw 2 title '(c) tarvquerytomem', "
          << "'' using 1:3 with linespoints lw 2 title '(a) native loop', "
          << "x with lines dt 2 title 'linear', 0.8*x with lines dt 3 title '0.8 of linear'\n"
          << "set output '" << dir << "/" << stem << "-growth.png'\n"
          << "set title 'Cost growth: time per row'\nset logscale x\n"
          << "set xlabel 'rows'\nset ylabel 'ns per row'\nset key right bottom\n"
          << "set xrange [" << growth.front().rows / 2 << ":" << growth.back().rows * 2 << "]\n"
          << "plot '" << gdat << "' using 1:2 with linespoints lw 2 title '(c) tarvquerytomem', "
          << "'' using 1:3 with linespoints lw 2 title '(e) FETCH INTO'\n";
    }
    std::string cmd = "gnuplot '" + gp + "'";
    // Failure is not fatal: the report gets a note instead of links, and the script and data files
    // stay in dir.
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "tarvbench: gnuplot failed; the plots are missing\n");
        r.md << "(gnuplot failed: no plots)\n\n";
        return;
    }
    std::remove(gp.c_str());
    std::remove(tdat.c_str());
    std::remove(gdat.c_str());
    // The links are bare file names, so they resolve only from a report in dir.
    r.md << "![thread scaling](" << stem << "-threads.png)\n\n![cost growth](" << stem
         << "-growth.png)\n\n";
}

} // namespace bench
