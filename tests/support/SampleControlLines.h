// The control messages of the project's sample capture (samples/ftp-sample:
// vsftpd with curl, passive and active transfers, directory commands, a failed
// SIZE), one whole message each, for tests and benchmarks that want real
// traffic without reading the capture.
#pragma once

namespace ova_test {

inline constexpr const char* kSampleControlLines[] = {
    "220 (vsFTPd 3.0.3)\r\n",
    "USER anonymous\r\n",
    "331 Please specify the password.\r\n",
    "PASS guest@example.org\r\n",
    "230 Login successful.\r\n",
    "PWD\r\n",
    "257 \"/tmp/ovahost-ftp-sample/root\" is the current directory\r\n",
    "PASV\r\n",
    "227 Entering Passive Mode (127,0,0,1,156,73).\r\n",
    "TYPE I\r\n",
    "200 Switching to Binary mode.\r\n",
    "SIZE read me.txt\r\n",
    "213 44\r\n",
    "RETR read me.txt\r\n",
    "150 Opening BINARY mode data connection for read me.txt (44 bytes).\r\n",
    "226 Transfer complete.\r\n",
    "QUIT\r\n",
    "221 Goodbye.\r\n",
    "CWD incoming\r\n",
    "250 Directory successfully changed.\r\n",
    "PORT 127,0,0,1,160,41\r\n",
    "200 PORT command successful. Consider using PASV.\r\n",
    "STOR upload.txt\r\n",
    "150 Ok to send data.\r\n",
    "MKD new dir\r\n",
    "257 \"/tmp/ovahost-ftp-sample/root/new dir\" created\r\n",
    "RMD new dir\r\n",
    "250 Remove directory operation successful.\r\n",
    "TYPE A\r\n",
    "LIST\r\n",
    "150 Here comes the directory listing.\r\n",
    "226 Directory send OK.\r\n",
    "550 Could not get file size.\r\n",
};

}  // namespace ova_test
