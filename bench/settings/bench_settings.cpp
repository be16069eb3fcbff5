// Loading a DNC.ini of 500 machine sections: parsing, and parsing plus every machine's
// settings with all load rules.
#include "settings/ini_file.h"
#include "settings/machine_settings.h"

#include <benchmark/benchmark.h>

using namespace lathmere;

namespace {

// Builds the text of a DNC.ini with an application section, a Dirs section and `machines` machine
// sections, each section preceded by a comment line and using CRLF line ends. Each benchmark
// builds this text once, outside its timed loop, so only parsing and loading are measured.
QByteArray big_ini(int machines) {
  QByteArray out = "[Lathmere]\r\nMultiServer=1\r\n\r\n[Dirs]\r\nJobs=/srv/jobs/\r\n\r\n";
  for (int i = 0; i < machines; ++i) {
    out += "; machine " + QByteArray::number(i) + "\r\n[Machine " + QByteArray::number(i) + "]\r\n";
    // CommPort cycles through 1..32 (i % 32 + 1, so machine 32 gets port 1 again) and DefaultDir
    // carries the machine number, so no two neighbouring sections are identical.
    out += "PunchType=3\r\nCommHandshake=0\r\nPunchWait=0\r\nCommPort=" + QByteArray::number(i % 32 + 1) +
           "\r\nCommBaudRate=9600\r\nCommParity=EVEN\r\nCommDataBits=7\r\nCommStopBits=2\r\nEOB=0\r\n"
           "WaitForSignal=1\r\nSelectStart=0\r\nFileType=0\r\nAutoServe=0\r\nBeforeString=%<13><10>\r\n"
           "AfterString=%\r\nDefaultExt=.nc\r\nDefaultDir=/srv/nc/m" +
           QByteArray::number(i) +
           "\r\nDefaultSaveDir=/srv/nc/in\r\nEndofReceiveString=M30\r\nStripComments=0\r\n"
           "StartCommentChar=(\r\nEndCommentChar=)\r\nStripBlankLines=1\r\nEndChar34=0\r\nEndChar20=1\r\n"
           "EndSecondPercent=1\r\nEndOnString=0\r\nSendChar20=1\r\nUseSubPrograms=0\r\nUseLOOP=0\r\n"
           "GetCommand=(G*\r\nSaveCommand=(S*\r\nStripChars=<32>\r\nInBuffer=4096\r\nOutBuffer=2048\r\n"
           "RenumberStart=10\r\nRenumberIncrement=10\r\nAlwaysInitComm=0\r\nAfterReceiveTimer=1\r\n"
           "AutoReceiveSeconds=5\r\n\r\n";
  }
  return out;
}

void BM_ParseIni500(benchmark::State& state) {
  const QByteArray bytes = big_ini(500);
  for (auto _ : state) {
    IniDocument doc = IniDocument::fromBytes(bytes);
    benchmark::DoNotOptimize(doc);
  }
  // Counts the whole text once per iteration, so the reported rate is parsing throughput over the
  // generated input.
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ParseIni500)->Unit(benchmark::kMillisecond);

void BM_LoadAllMachines500(benchmark::State& state) {
  const QByteArray bytes = big_ini(500);
  for (auto _ : state) {
    IniDocument doc = IniDocument::fromBytes(bytes);
    // true loads every machine section; the empty name is the last-machine choice, which only
    // single-machine loading uses.
    auto all = load_all_machine_settings(doc, true, {}, u"/srv/lathmere/"_qs);
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_LoadAllMachines500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
