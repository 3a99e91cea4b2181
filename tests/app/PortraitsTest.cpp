// Every portrait of the lexicon decodes with Qt's image reader, in the two
// formats the program must show, within the detail window's picture size.
#include <gtest/gtest.h>

#include <QImageReader>

#include "tools/lexicon-pack/LexiconSource.h"

TEST(Portraits, EveryPictureDecodes) {
  const std::string dir = std::string(VLM_SOURCE_DIR) + "/data/lexicon";
  int jpeg = 0, gif = 0;
  for (const TLexiconPerson &p : LoadLexicon(dir)) {
    if (p.Foto.empty())
      continue;
    SCOPED_TRACE(p.Foto);
    QImageReader reader(QString::fromStdString(dir + "/portraits/" + p.Foto));
    QByteArray format = reader.format(); // the format the content shows, not the name
    QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_LE(image.width(), 260);
    EXPECT_LE(image.height(), 260);
    jpeg += format == "jpeg";
    gif += format == "gif";
    EXPECT_TRUE(format == "jpeg" || format == "gif") << format.toStdString();
  }
  EXPECT_GT(jpeg, 0);
  EXPECT_GT(gif, 0);
}
