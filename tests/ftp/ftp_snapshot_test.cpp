// What an FTP task keeps in a snapshot: enough to reconnect, never the password.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

#include "download/download.h"
#include "ftp/ftp_layer.h"
#include "ftp_run.h"
#include "ftp_server.h"
#include "temp_dir.h"
#include "transfer/transfer_task.h"

namespace {

std::unique_ptr<ProtocolLayer> layerFor(const std::string& url, TaskParam param = {}) {
  param.url = url;
  return makeFtpLayer(param, *splitUrl(url));
}

bool contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

}  // namespace

TEST(FtpSnapshot, SettingsComeBackAndThePasswordStaysOut) {
  TaskParam param;
  param.ftpTransferType = kFtpTypeText;
  auto saved = layerFor("ftp://bob:Hunter22@files.example:2100/d/f.txt", param);
  ASSERT_TRUE(saved);
  ProtocolSnapshot snapshot;
  saved->saveSnapshot(snapshot);
  for (const auto& text : snapshot.texts) {
    EXPECT_FALSE(text && text->find("Hunter22") != std::string::npos);
  }

  // A task restored from it keeps the password it was created with.
  TaskParam other;
  other.password = "fromParam";
  auto restored = layerFor("ftp://elsewhere/x.bin", other);
  ASSERT_TRUE(restored->restoreSnapshot(snapshot));
  FtpSettings settings = static_cast<FtpLayer&>(*restored).settings();
  EXPECT_EQ(settings.host, "files.example");
  EXPECT_EQ(settings.port, 2100);
  EXPECT_EQ(settings.userName, "bob");
  EXPECT_EQ(settings.password, "fromParam");
  EXPECT_EQ(settings.path, "/d/f.txt");
  EXPECT_EQ(settings.transferType, kFtpTypeText);
  EXPECT_EQ(restored->pathForFileName(), "/d/f.txt");
}

TEST(FtpSnapshot, DamagedValuesAreNotRestored) {
  auto layer = layerFor("ftp://h/f.bin");
  ProtocolSnapshot good;
  layer->saveSnapshot(good);
  good.texts[3] = "127.0.0.1";
  ASSERT_TRUE(layer->restoreSnapshot(good));

  auto damaged = [&](auto change) {
    ProtocolSnapshot copy = good;
    change(copy);
    return layer->restoreSnapshot(copy);
  };
  EXPECT_FALSE(damaged([](ProtocolSnapshot& s) { s.texts[2] = "/f\r\nDELE f"; }));
  EXPECT_FALSE(damaged([](ProtocolSnapshot& s) { s.texts[3] = "not-an-address"; }));
  EXPECT_FALSE(damaged([](ProtocolSnapshot& s) { s.texts[0].reset(); }));
  EXPECT_FALSE(damaged([](ProtocolSnapshot& s) { s.integers[0] = 70000; }));
  EXPECT_FALSE(damaged([](ProtocolSnapshot& s) { s.integers[1] = 3; }));
  EXPECT_FALSE(damaged([](ProtocolSnapshot& s) { s.integers[2] = 0; }));
}

TEST(FtpSnapshot, RunningTaskSnapshotHoldsNoPassword) {
  TempDir served;
  TempDir local;
  served.write("slow.bin", patternBytes(400000, 2));
  FtpServer server(served.path());
  TaskParam param = ftpTaskParam(server.userUrl("/slow.bin"), local.file("slow.bin"), 2);
  param.speedLimit = 100000;  // keeps the task running for a few seconds
  auto sized = std::make_shared<std::promise<void>>();
  param.statusCallback = [sized](TaskStatus code, Worker*, int32_t, int32_t, TransferTask*) {
    if (code == TaskStatus::SizeKnown) sized->set_value();
    return 0;
  };
  Download download;
  ASSERT_TRUE(download.start(param, quickTuning()));
  ASSERT_EQ(sized->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(download.snapshot(bytes));
  download.stop();
  ASSERT_FALSE(bytes.empty());
  EXPECT_TRUE(contains(bytes, "tester"));
  EXPECT_TRUE(contains(bytes, "/slow.bin"));
  EXPECT_FALSE(contains(bytes, FtpServerOptions().password));
  EXPECT_TRUE(download.waitUntilIdle(std::chrono::seconds(30)));
}
