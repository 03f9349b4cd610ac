#include "ProxyOracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "RunProgram.h"

bool ProxyOracleAvailable() { return std::string(PROTOBUF_PYTHON).size() > 0; }

std::vector<std::string> RunProxyOracle(const std::vector<std::string>& commands) {
    char path[] = "/tmp/quarvel-proxy-oracle-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    {
        std::ofstream file(path);
        for (const auto& command : commands) file << command << '\n';
    }
    ProgramResult result = RunProgram(PROTOBUF_PYTHON, {PROXY_ORACLE, PROXY_PYTHON_DIR, path});
    std::remove(path);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> answers;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) answers.push_back(line);
    EXPECT_EQ(answers.size(), commands.size()) << result.err;
    answers.resize(commands.size(), "error no answer");
    return answers;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::vector<uint8_t> PythonEncode(const std::string& kind, const std::string& text) {
    std::string answer = RunProxyOracle({"encode " + kind + " " + text})[0];
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << text << ": " << answer;
    return answer.rfind("ok ", 0) == 0 ? FromHex(answer.substr(3)) : std::vector<uint8_t>{};
}
