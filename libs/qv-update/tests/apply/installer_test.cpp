/*
 * Checks the PowerShell text that runs a downloaded Windows installer after the program has ended,
 * and the command line that carries it. The script is compared as a whole string, because the
 * order of its steps matters: wait for the process, compare the file's hash, compare the signer's
 * certificate, and only then start the installer. The text is then encoded and handed over as a
 * single argument.
 */
#include <gtest/gtest.h>

#include "qv_update/apply/finish.hpp"

namespace {

using namespace qv_update::apply;

// Digests go into the script in the case they are given. PowerShell's `-ne` ignores case, so a
// lower-case digest still matches the upper-case one from Get-FileHash.
const std::string kDigitsSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kSigner = "AABBCCDDEEFF00112233445566778899AABBCCDDEEFF00112233445566778899";

TEST(InstallerScript, SetupProgram) {
  // A single quote inside a PowerShell literal is written twice, so `O'Neil` must become `O''Neil`
  // or the string would end early. With restart requested, exit codes 0 and 3010 both start the
  // program again from the install folder.
  const std::string script =
      installer_script({1234, "C:\\Users\\O'Neil\\AppData\\Roaming\\Quorvex\\quorvex\\data\\updates\\setup.exe", kDigitsSha,
                        "C:\\Program Files\\Quorvex\\", false, true, kSigner});
  EXPECT_EQ(script,
            "Wait-Process -Id 1234 -ErrorAction SilentlyContinue; "
            "$f = 'C:\\Users\\O''Neil\\AppData\\Roaming\\Quorvex\\quorvex\\data\\updates\\setup.exe'; "
            "if ((Get-FileHash -Algorithm SHA256 -LiteralPath $f).Hash -ne "
            "'0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef') { exit 1 }; "
            "$c = (Get-AuthenticodeSignature -LiteralPath $f).SignerCertificate; if ($null -eq $c) { exit 1 }; "
            "$h = [BitConverter]::ToString([Security.Cryptography.SHA256]::Create().ComputeHash($c.RawData)) "
            "-replace '-', ''; if ($h -ne 'AABBCCDDEEFF00112233445566778899AABBCCDDEEFF00112233445566778899') "
            "{ exit 1 }; "
            "$p = Start-Process -FilePath $f -ArgumentList @('/S', '/D=C:\\Program Files\\Quorvex\\') -Wait -PassThru; "
            "if ($p.ExitCode -eq 0 -or $p.ExitCode -eq 3010) { Start-Process -FilePath "
            "'C:\\Program Files\\Quorvex\\quorvex.exe' }");
}

TEST(InstallerScript, MsiPackageWithoutRestart) {
  // Start-Process joins its arguments with spaces and adds no quotes, so the package path carries
  // its own double quotes inside the literal. The digest is escaped too, and without restart the
  // script ends at the installer.
  const std::string script = installer_script({7, "C:\\T\\q'1.msi", "AB'CD", "C:\\Q", true, false, kSigner});
  EXPECT_EQ(script,
            "Wait-Process -Id 7 -ErrorAction SilentlyContinue; $f = 'C:\\T\\q''1.msi'; "
            "if ((Get-FileHash -Algorithm SHA256 -LiteralPath $f).Hash -ne 'AB''CD') { exit 1 }; "
            "$c = (Get-AuthenticodeSignature -LiteralPath $f).SignerCertificate; if ($null -eq $c) { exit 1 }; "
            "$h = [BitConverter]::ToString([Security.Cryptography.SHA256]::Create().ComputeHash($c.RawData)) "
            "-replace '-', ''; if ($h -ne 'AABBCCDDEEFF00112233445566778899AABBCCDDEEFF00112233445566778899') "
            "{ exit 1 }; "
            "$p = Start-Process -FilePath 'msiexec.exe' -ArgumentList @('/i', '\"C:\\T\\q''1.msi\"', '/passive', "
            "'/norestart') -Wait -PassThru");
}

TEST(InstallerScript, EncodedCommandIsUtf16LeBase64) {
  // Each ASCII letter becomes two bytes, low byte first: `Wa` is 57 00 61 00, which begins `VwBh`.
  EXPECT_EQ(encoded_command("Wait-Process -Id 42"), "VwBhAGkAdAAtAFAAcgBvAGMAZQBzAHMAIAAtAEkAZAAgADQAMgA=");
  // A non-ASCII letter and a character outside the basic plane (a surrogate pair).
  EXPECT_EQ(encoded_command("$f = 'C:\\Users\\Zo\xc3\xab\\\xf0\x9d\x84\x9e'"),
            "JABmACAAPQAgACcAQwA6AFwAVQBzAGUAcgBzAFwAWgBvAOsAXAA02B7dJwA=");
}

TEST(InstallerScript, PowerShellCommandLine) {
  EXPECT_EQ(powershell_path(std::nullopt), "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  // An empty system root counts as unset; otherwise the path would start at `\System32`.
  EXPECT_EQ(powershell_path(""), "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(powershell_path("D:\\WINNT"), "D:\\WINNT\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  const SpawnRequest r = installer_request("Wait-Process -Id 42", std::nullopt);
  // The script travels as base64, so its quotes and spaces need no further escaping on the command
  // line.
  EXPECT_EQ(r.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                              "-WindowStyle", "Hidden", "-EncodedCommand",
                                              "VwBhAGkAdAAtAFAAcgBvAGMAZQBzAHMAIAAtAEkAZAAgADQAMgA="}));
  EXPECT_EQ(r.creation_flags, 0x08000008u);
  EXPECT_FALSE(r.cwd.has_value());
}

}  // namespace
