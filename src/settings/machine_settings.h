// One machine's settings (its section of DNC.ini) and the run-time state of its channel.
#pragma once

#include "text/char_format.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace lathmere {

class IniDocument;

// The name shown when DNC.ini holds no machine section.
inline constexpr const char kDefaultMachineName[] = "Default";
inline constexpr const char kAppSection[] = "Lathmere";
inline constexpr const char kDirsSection[] = "Dirs";

enum CommHandshake : int {
  kHandshakeXonXoff = 0,
  kHandshakeNone = 1,
  kHandshakeDripXon = 2,
  kHandshakeNoChoice = 3,
  kHandshakeRtsCts = 4,
};

enum FileType : int { kFileNormal = 0, kFileBinary = 1, kFileMazatrol = 2, kFileMazatrolT1 = 3 };

struct MachineSettingsRecord {
  // --- settings ---
  int punch_format = 0;
  int comm_handshake = 0;
  int punch_wait = 0;
  int comm_port = 0;
  QString CommDevice;  // device path or tcp:// rfc2217:// sim:// address; empty: CommPort
  int comm_baud_rate = 0;
  QChar comm_parity;
  int comm_data_bits = 0;
  int comm_stop_bits = 0;
  int EOB_type = 0;
  bool WaitForSignalChecked = false;
  bool auto_dnc_flag = false;
  bool SelectStart = false;
  QString BeforeString;
  QString AfterString;
  QString DefaultExtension;
  QString DefaultReadDirectory;
  QString DefaultSaveDirectory;
  QString EndofReceiveString;
  bool StripComments = false;
  QString StartCommentChar;
  QString EndCommentChar;
  bool StripBlankLines = false;
  bool EndChar34 = false;
  bool EndChar20 = false;
  bool EndSecondPercent = false;
  bool EndOnString = false;
  bool SendChar20 = false;
  bool UseSubprograms = false;
  bool UseLOOP = false;
  QString GetCommand;
  QString SaveCommand;
  QString LogCommand;
  QString ResetCommand;
  QString AutoSaveCommand;
  QString LogProgNumber;
  QString StripChars;
  int send_char_or_line = 0;
  int in_buffer = 0;
  int out_buffer = 0;
  // Line time in milliseconds that may wait in the port while sending (key SendQueueMs,
  // 1..1000, default 2): what a machine's XOFF can still find queued, against how late a
  // wake-up of the send may come before the line runs dry and the CPU a send costs.
  int send_queue_ms = 2;
  bool FilterFiles = false;
  bool always_init_comm = false;
  QString SendButtonScript;
  QString ReceiveButtonScript;
  QString SendLineScript;
  QString ReceiveLineScript;
  bool AfterReceiveTimer = false;
  int AutoReceiveSeconds = 0;

  // --- state ---
  bool punching = false;
  bool waiting_for_cts_to_punch = false;
  std::array<bool, 5> compiled{};  // [1..4]: receive line, send line, send button, receive button
  bool auto_receive_flag = false;
  int receive_or_send = 0;
  bool first_time_flag = false;
  bool end_program_flag = false;
  bool waiting_for_xon_to_punch = false;
  bool receive_button_flag = false;
  bool clear_button_flag = false;
  bool send_button_flag = false;
  bool first_punch = false;
  bool looking_for_second_percent_sign = false;
  QString nc_filename;
  bool abort2 = false;
  QString translated_strip_chars_string;
  int MAX_LOG = 0;  // setting
  bool is_doing_binary = false;
  int RenumberStart = 0;      // setting
  int RenumberIncrement = 0;  // setting
  bool ExistingOnly = false;     // setting
  bool AddSpaces = false;        // setting
  bool IncludeComments = false;  // setting
  bool xon = false;
  bool direct_file = false;
  int xon_counter = 0;
  QString save_filename;
  bool is_first_line = false;
  bool is_last_line = false;
  QString global_string1;
  QString global_filename;
  QString global_machinename;
  int global_end_line = 0;
  int global_loop_count = 0;
  int global_number_of_loops = 0;
  QString global_basic_line;
  int global_line_index = 0;
  int global_last_line_counter = 0;
  bool global_ignore_editor_click = false;
  int global_input_line_number = 0;
  bool global_skip_basic_flag = false;
  bool send_xon_flag = false;
  bool skip_finish_recieving_flag = false;
  bool receiving_flag = false;
  bool exit_loops_flag = false;
  bool trigger_autosave_flag = false;
  int file_type = 0;  // setting
  bool binary_abort = false;
  QString backup_directory;  // setting
  int subprogram_number = 0;
  int current_sub_level = 0;
  std::array<int, 6> save_return_line_index{};  // [1..5]
  bool end_on_char_flag = false;
  bool ok_to_save_settings_flag = false;
  bool memo_modified = false;
  QString sub_file_prefix;  // setting
  QString mazak_RXChar_receive_string;
  QString mazak_send_out_string;
  int mazak_pA_count = 0;
  bool mazak_current_block_flag = false;
  int mazak_receive_block_count = 0;
  int mazak_send_block_count = 0;
  int mazak_control_type = 0;
  int global_script_file_counter = 0;
  bool global_script_file_flag = false;
  bool global_skip_script_load = false;
  bool RepeatSend = false;
  bool punch_thread_run = false;
  QString CharTransFile;  // setting
  TransArray trans_chars_out{};
  TransArray trans_chars_in{};
  bool winsoft_xon_flag = false;
  QString AutoSavePrefix;  // setting
};

// Problems met while loading settings that the machine's status line should show
// (a malformed translation file, a bad control string). Loading never fails.
struct SettingsLoadReport {
  QStringList messages;
};

// Machine names: the section names in file order less the application section and
// "Dirs" (compared without regard to case); {"Default"} when there is none.
QStringList read_machine_names(const IniDocument& ini);

// Reads the named section into the record with every load rule. data_folder ends with
// the native separator. Run-time state is left alone except the strip set and, for the
// Other format, the translation tables.
void load_machine_settings(MachineSettingsRecord& record, const IniDocument& ini,
                           const QString& section, const QString& data_folder,
                           SettingsLoadReport* report = nullptr);

// Multi-machine mode: one record per machine name, in order. Single-machine mode: one
// record loaded from `selected` (the first machine when it is empty or unknown).
std::vector<MachineSettingsRecord> load_all_machine_settings(const IniDocument& ini, bool multi_machine,
                                                             const QString& selected,
                                                             const QString& data_folder,
                                                             std::vector<SettingsLoadReport>* reports = nullptr);

// An empty path stays empty; a path holding a separator whose last part has no
// extension gets a trailing separator; any other path is unchanged. Either separator is
// accepted in the input; the result uses the native one.
QString normalize_directory(const QString& path);
// "" -> ".*"; "nc" and "*.nc" -> ".nc"; ".nc" stays.
QString normalize_extension(const QString& ext);

// Why a CommBaudRate cannot be asked of any port ("baud rate 0 is not a rate"); empty when
// it can (whether the device accepts it shows only when the port is opened). Any thread.
QString baud_rate_problem(int rate);

}  // namespace lathmere
