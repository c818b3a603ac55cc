/*
 * Runs whole sessions built from stub source and destination models through saving, loading,
 * change detection, recent lists and the save dialog. The fixture's Factory creates or loads a
 * session; a test then alters the stub fields directly and looks at the file bytes or at IsEqual
 * and IsChanged. TSessionManager is driven with a scripted prompt and a recording batch maker, so
 * no window opens and the tests can read back what was asked. File contents are mostly compared
 * byte for byte, which makes key order, line ends and backups part of the expected behaviour.
 */
#include "StubModels.h"

#include "platform/IniFile.h"
#include "platform/RegistryStore.h"
#include "session/SessionManager.h"

#include <QDir>
#include <QFile>

using namespace quarvel;
using test::TStubDestSet;
using test::TStubSourceSet;

namespace {

// Adds typed access to the stub models, which a session hands out through its general source and
// destination interfaces.
class SessionTest : public test::SessionFixture {
protected:
    // A 1-to-1 session with its settings filled in.
    std::unique_ptr<TConvertSession> FilledSession() {
        // Nothing is saved here, so the session has no file yet and counts as changed. Two calls
        // give separate sessions with equal settings, which lets a test keep the second as a
        // snapshot.
        auto session = NewSession();
        Source(*session).Options.SourceFile = QStringLiteral("/data/orders.xml");
        Dest(*session).DestTable = QStringLiteral("Orders");
        session->RowsSelectOptions()->LoadRowsType = QStringLiteral("Part");
        session->RowsSelectOptions()->LoadRows = 100;
        session->MiscOptions()->ErrorsToAllow = 5;
        session->MiscOptions()->LogFile = QStringLiteral("/logs/run.log");
        return session;
    }
    // The cast is to a reference, so a session built with another class throws std::bad_cast here
    // and the test fails at once instead of going on with a null pointer.
    static TStubSourceSet& Source(TConvertSession& s) {
        return dynamic_cast<TStubSourceSet&>(*s.SourceSetOptions());
    }
    static TStubDestSet& Dest(TConvertSession& s) {
        return dynamic_cast<TStubDestSet&>(*s.DestSetOptions());
    }
};

// A prompt that answers from a script.
class TScriptedPrompt : public TSessionPrompt {
public:
    // Questions are only appended, so a test that counts them a second time has to clear the list
    // first.
    QStringList Questions;
    bool Answer = true;
    TSaveChoice Choice = TSaveChoice::Ok;
    // The name as a user would type it, before the folder and extension are filled in.
    QString Typed;
    // Holds the message of the last name that CheckSessionFileName turned down.
    QString Refused;
    TSaveRequest LastRequest;
    bool ConfirmYesNo(const QString& text) override {
        Questions.append(text);
        return Answer;
    }
    // Plays the dialog without a window: it keeps the request, then runs the typed name through
    // the same check the tests call directly. A refused name ends as Cancel, and fileName is set
    // only when the name passes, so the caller's value stays untouched otherwise.
    TSaveChoice RunSaveDialog(const TSaveRequest& request, QString& fileName) override {
        LastRequest = request;
        if (Choice == TSaveChoice::Cancel)
            return Choice;
        const TSessionFileNameCheck check = CheckSessionFileName(Typed, request.DefaultExt);
        if (!check.Ok) {
            Refused = check.Message;
            return TSaveChoice::Cancel;
        }
        fileName = check.FileName;
        return Choice;
    }
};

// Notes the session files it is given and opens nothing, so a test can see whether a batch file
// was requested and for which session.
class TRecordingBatchMaker : public TSessionBatchMaker {
public:
    QStringList Made;
    void ShowDialogForSession(const QString& file) override { Made.append(file); }
};

TEST_F(SessionTest, RoundTripIsEqualAndASecondSaveIsByteIdentical) {
    const QString file = Path(QStringLiteral("orders.xif"));
    auto session = FilledSession();
    session->SaveToFile(file);
    const QByteArray first = ReadFile(file);
    // The keys come in model order: convert type, source, destination, rows, then misc options.
    // Empty and zero values are written too, as SourceStoreType= and SkipRows=0 show.
    EXPECT_EQ(first,
              QByteArray("[Load]\r\nConvertType=XmlToTable\r\nSourceType=Xml\r\nDestType=Table\r\n"
                         "SourceStoreType=\r\nSourceFile=/data/orders.xml\r\nDestTable=Orders\r\n"
                         "LoadRowsType=Part\r\nLoadRows=100\r\nSkipRows=0\r\nErrorsToAllow=5\r\n"
                         "LogFile=/logs/run.log\r\n"));

    auto loaded = Factory.LoadSessionFromFile(file);
    EXPECT_TRUE(loaded->IsEqual(*session));
    EXPECT_EQ(loaded->FileName(), file);
    EXPECT_EQ(Source(*loaded).Options.Refreshes, 1); // each model refreshed once after loading
    // A 1 to 1 source set gets the item type alone; the N to 1 case further down gets a second
    // argument.
    EXPECT_EQ(Source(*loaded).Args, QStringList{QStringLiteral("Xml")});
    EXPECT_FALSE(loaded->IsChanged());

    // Saving over the session's own file must give the same bytes again, and the backup holds what
    // the file had before this save, which here is the same text.
    loaded->SaveToFile(file);
    EXPECT_EQ(ReadFile(file), first);
    EXPECT_EQ(ReadFile(file + QStringLiteral(".bak")), first);

    // The field is set directly and nothing tells the session about it, so IsChanged has to find
    // the difference by comparing values.
    Dest(*loaded).DestTable = QStringLiteral("Orders2");
    EXPECT_TRUE(loaded->IsChanged());
    EXPECT_FALSE(loaded->IsEqual(*session));
}

TEST_F(SessionTest, SavingIntoAnExistingFileKeepsForeignContentAndBacksItUp) {
    // The [Load] keys are out of the usual order on purpose. Keys already present get their new
    // value in place, so DestTable stays ahead of ConvertType; missing keys follow at the end of
    // the section in model order. RetiredKey, the comment and [TargetDB] belong to no model and
    // must survive.
    const QByteArray before =
        "; written by hand\r\n[TargetDB]\r\nServer=db1\r\nUser=sa\r\n\r\n[Load]\r\n"
        "DestTable=Old\r\nRetiredKey=keep me\r\nConvertType=XmlToTable\r\n";
    const QString file = WriteFile(QStringLiteral("hand.xif"), before);
    // This session was not loaded from hand.xif, so the foreign lines can only be kept by merging
    // into the file found on disk.
    FilledSession()->SaveToFile(file);
    EXPECT_EQ(ReadFile(file + QStringLiteral(".bak")), before);
    EXPECT_EQ(
        ReadFile(file),
        QByteArray("; written by hand\r\n[TargetDB]\r\nServer=db1\r\nUser=sa\r\n\r\n[Load]\r\n"
                   "DestTable=Orders\r\nRetiredKey=keep me\r\nConvertType=XmlToTable\r\n"
                   "SourceType=Xml\r\nDestType=Table\r\nSourceStoreType=\r\n"
                   "SourceFile=/data/orders.xml\r\nLoadRowsType=Part\r\nLoadRows=100\r\n"
                   "SkipRows=0\r\nErrorsToAllow=5\r\nLogFile=/logs/run.log\r\n"));
}

TEST_F(SessionTest, FilesAreReadWhateverTheirLineEndsMarkAndLetterCase) {
    // Section and key names are in mixed letter case. The loop reads this text with LF ends, with
    // CRLF ends, and with CRLF ends behind a UTF-8 byte order mark.
    const QByteArray body = "[load]\nconverttype=XmlToTable\nSOURCETYPE=Xml\nDestType=Table\n"
                            "sourcefile=/d/a.xml\nDESTTABLE=T1\nerrorstoallow=3\n";
    QByteArray crlf = body;
    crlf.replace("\n", "\r\n");
    for (const QByteArray& bytes : {body, crlf, QByteArray("\xEF\xBB\xBF") + crlf}) {
        auto session = Factory.LoadSessionFromFile(WriteFile(QStringLiteral("any.xif"), bytes));
        EXPECT_EQ(Source(*session).Options.SourceFile, QStringLiteral("/d/a.xml"));
        EXPECT_EQ(Dest(*session).DestTable, QStringLiteral("T1"));
        EXPECT_EQ(session->MiscOptions()->ErrorsToAllow, 3);
    }
}

// An older tool's 8-bit file and comment lines are read as the ini reader reads them; saving
// keeps the comments.
TEST_F(SessionTest, CodePageFilesAndCommentLinesAreRead) {
    // Byte FC is ü in the Western 8-bit code page and is not valid UTF-8 on its own. The literal
    // is split after \xFC because a hex escape takes in all hex digits that follow, and the c of
    // "cher" would be one of them.
    const QByteArray body = "[load]\r\nconverttype=XmlToTable\r\nSOURCETYPE=Xml\r\n"
                            "; a comment\r\n# another\r\nDestType=Table\r\n"
                            "sourcefile=/d/B\xFC"
                            "cher.xml\r\nDESTTABLE=T1\r\n";
    const QString file = WriteFile(QStringLiteral("old.xif"), body);
    auto session = Factory.LoadSessionFromFile(file);
    EXPECT_EQ(Source(*session).Options.SourceFile, QStringLiteral("/d/Bücher.xml"));
    Dest(*session).DestTable = QStringLiteral("T2");
    session->SaveToFile(file);
    const QByteArray saved = ReadFile(file);
    EXPECT_TRUE(saved.contains("; a comment\r\n# another\r\n"));
    // In UTF-8 the ü becomes the two bytes C3 BC. The literal is split for the same reason as
    // above.
    EXPECT_TRUE(saved.contains("B\xC3\xBC"
                               "cher"))
        << saved.toStdString(); // now UTF-8
    // binary content is still refused
    EXPECT_THROW(Factory.LoadSessionFromFile(
                     WriteFile(QStringLiteral("bin.xif"), QByteArray("[load]\r\nx=\0\1", 13))),
                 Exception);
}

// A session whose file was deleted or moved while it was open is unsaved work.
TEST_F(SessionTest, ASessionWhoseFileIsGoneIsChangedAndTheQuestionSaysSo) {
    TScriptedPrompt prompt;
    // No batch maker is needed, as this test never saves through the dialog.
    TSessionManager manager(nullptr);
    manager.SetPrompt(&prompt);
    auto session = FilledSession();
    const QString file = Path(QStringLiteral("gone.xif"));
    session->SaveToFile(file);
    EXPECT_FALSE(session->IsChanged());
    // The settings in memory stay as they were saved; the missing file alone must make the session
    // changed.
    QFile::remove(file);
    EXPECT_TRUE(session->IsChanged());
    EXPECT_TRUE(manager.AskSaveChanged(*session));
    // Ends the test if no question was asked, because the next check reads the first one.
    ASSERT_EQ(prompt.Questions.size(), 1);
    EXPECT_TRUE(prompt.Questions[0].contains(QStringLiteral("\"%1\" no longer exists").arg(file)))
        << prompt.Questions[0].toStdString();
}

// All models of a session are written with one write of the file.
TEST_F(SessionTest, ASaveWritesTheFileOnce) {
    auto session = FilledSession();
    const QString file = Path(QStringLiteral("once.xif"));
    // The counter is shared by the whole process and other tests add to it, so the difference is
    // checked and not the total. The stub models open a TIniFile of their own for each write, so a
    // save has to gather these into one write of the file.
    const qint64 before = platform::TIniFile::FileWrites();
    session->SaveToFile(file);
    EXPECT_EQ(platform::TIniFile::FileWrites() - before, 1);
}

// Neither of the first two files names any type. The extension xif then stands for XmlToTable and
// xin for XmlSetToTable.
TEST_F(SessionTest, TheExtensionGivesTheConvertTypeWhenTheFileDoesNot) {
    auto one =
        Factory.LoadSessionFromFile(WriteFile(QStringLiteral("a.xif"), "[Load]\nDestTable=T\n"));
    EXPECT_EQ(one->ConvertTypeOptions()->ConvertType, QStringLiteral("XmlToTable"));
    EXPECT_EQ(one->DefaultExt(), QStringLiteral("xif"));
    auto many =
        Factory.LoadSessionFromFile(WriteFile(QStringLiteral("b.xin"), "[Load]\nDestTable=T\n"));
    EXPECT_EQ(many->ConvertTypeOptions()->ConvertType, QStringLiteral("XmlSetToTable"));
    // The source set is given the item type Xml, not XmlSet, and a second argument that tells it
    // the shape.
    EXPECT_EQ(Source(*many).Args,
              QStringList({QStringLiteral("Xml"), QStringLiteral("SetTypeNTo1")}));
    // types present without ConvertType: kept, and ConvertType comes from the extension
    auto typed = Factory.LoadSessionFromFile(WriteFile(
        QStringLiteral("c.xin"), "[Load]\nSourceType=XmlSet\nDestType=Table\nDestTable=T9\n"));
    EXPECT_TRUE(typed->ConvertTypeOptions()->IsNToOne())
        << typed->ConvertTypeOptions()->ToText().toStdString();
    EXPECT_EQ(typed->ConvertTypeOptions()->ConvertType, QStringLiteral("XmlSetToTable"));
    EXPECT_EQ(typed->SectionName(), QStringLiteral("Load"));
    EXPECT_EQ(Dest(*typed).DestTable, QStringLiteral("T9")); // the settings of the file were read
}

TEST_F(SessionTest, BadFilesAreNamedAndLeaveTheSessionUnchanged) {
    const QString good = Path(QStringLiteral("good.xif"));
    auto session = FilledSession();
    session->SaveToFile(good);
    // Built separately with the same values, so it still shows the good state if a failed load
    // damages the session.
    auto snapshot = FilledSession();
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* message; // a part of the error text
    };
    // Each row breaks at a different stage: a last line cut off before its "=", a header without
    // its bracket, bytes that are no text, a missing section, and a model that throws while
    // loading. The binary row passes its length of 16 because it holds null bytes, at which a
    // plain C string would end.
    const Case cases[] = {
        {"truncated.xif", "[Load]\r\nConvertType=XmlToTable\r\nSourceFi",
         "line 3: \"SourceFi\" is not a key=value line"},
        {"header.xif", "[Lo", "line 1: the section header \"[Lo\" is cut short"},
        {"binary.xif", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "is not a text file"},
        {"nosection.xif", "ConvertType=XmlToTable\r\n", "has no [Load] section"},
        {"stub-fails.xif", "[Load]\r\nSourceFile=fail-while-loading\r\n", "stub source failed"},
    };
    for (const Case& c : cases) {
        const QString file = WriteFile(QString::fromLatin1(c.name), c.bytes);
        try {
            session->LoadFromFile(file);
            // ADD_FAILURE lets the loop go on to the next row, where FAIL would leave the test.
            ADD_FAILURE() << c.name;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromLatin1(c.message)))
                << e.Message().toStdString();
            // The stub's own error text does not mention the file, so the check for the path
            // leaves this row out.
            if (QString::fromLatin1(c.name) != QStringLiteral("stub-fails.xif")) {
                EXPECT_TRUE(e.Message().contains(file)) << e.Message().toStdString();
            }
        }
        // The stub source stores the bad value before it throws, so a load straight into the
        // session's own models would show up here. The file name must also still be that of the
        // last good file.
        EXPECT_TRUE(session->IsEqual(*snapshot)) << c.name;
        EXPECT_EQ(session->FileName(), good) << c.name;
    }
    EXPECT_THROW(session->LoadFromFile(Path(QStringLiteral("missing.xif"))), Exception);
    // a section without types and an extension that names none
    try {
        // With no types in the section, the extension is the last source for a convert type, and
        // ini does not stand for one.
        Factory.LoadSessionFromFile(
            WriteFile(QStringLiteral("odd.ini"), "[Load]\r\nDestTable=T\r\n"));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("does not name what it converts")));
        EXPECT_TRUE(e.Message().contains(QStringLiteral("odd.ini")));
    }
}

TEST_F(SessionTest, RecentFilesKeepTenMostRecentFirstPerConvertType) {
    auto session = FilledSession();
    // Twelve saves go into a list of ten, newest first: s12 is at the top, s1 and s2 drop out, and
    // s3 is the last one left.
    for (int i = 1; i <= 12; ++i)
        session->SaveToFile(Path(QStringLiteral("s%1.xif").arg(i)));
    const QStringList items =
        platform::TMruList(QStringLiteral("Software\\Kestrune\\Quarvel\\SessionList")).Items();
    ASSERT_EQ(items.size(), 10);
    EXPECT_EQ(items.first(), Path(QStringLiteral("s12.xif")));
    EXPECT_EQ(items.last(), Path(QStringLiteral("s3.xif")));
    // N to 1 sessions have a list of their own, so this save must appear there alone, without the
    // names saved above.
    auto many = NewSession(QStringLiteral("XmlSetToTable"));
    many->SaveToFile(Path(QStringLiteral("n.xin")));
    EXPECT_EQ(
        platform::TMruList(QStringLiteral("Software\\Kestrune\\Quarvel\\NTo1SessionList")).Items(),
        QStringList{Path(QStringLiteral("n.xin"))});
}

TEST_F(SessionTest, ConfigOnePreparesTheItemAndRefusesTheSourceAsLogFile) {
    auto session = FilledSession();
    session->ConfigOne(0);
    auto* item = dynamic_cast<test::TStubConvertItem*>(session->ConvertItem());
    EXPECT_FALSE(item->MultiItem);
    // Compares addresses: the item must work on the session's own source options, not on a copy.
    EXPECT_EQ(item->Source, &Source(*session).Options);
    EXPECT_EQ(dynamic_cast<test::TStubItemMap*>(session->ItemMapOptions())->Selected,
              QList<int>{0});
    // This is the same path FilledSession uses as source file. Writing a log there would overwrite
    // the data to be read, so the next ConfigOne must refuse it.
    session->MiscOptions()->LogFile = QStringLiteral("/data/orders.xml");
    try {
        session->ConfigOne(0);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Log File can not set to Source Data File."));
    }
    QString description;
    session->GetDescription(description);
    // The description has two lines joined by CRLF; the manager's question and the dialog label
    // below are built from the same text.
    EXPECT_EQ(description, QStringLiteral("From : File: /data/orders.xml\r\nTo : Table: Orders"));
}

TEST_F(SessionTest, SaveDialogCompletesAndChecksNames) {
    const QString docs = QDir::homePath() + QStringLiteral("/Documents/Quarvel/");
    struct Case {
        QString typed;
        bool ok;
        QString fileName;
        QString message;
    };
    WriteFile(QStringLiteral("exists.xif"), "x");
    // A blank name is refused. A bare name goes to the documents folder with its space turned into
    // an underscore, while a full path keeps its folder and its space. The default extension is
    // added only when there is none, so named.v2 stays as typed.
    const Case cases[] = {
        {QStringLiteral("   "), false, QString(),
         QStringLiteral("Please choose/enter Sessoin file.")},
        {QStringLiteral("my session"), true, docs + QStringLiteral("my_session.xif"), QString()},
        {QStringLiteral("named.v2"), true, docs + QStringLiteral("named.v2"), QString()},
        {Path(QStringLiteral("exists.xif")), true, Path(QStringLiteral("exists.xif")), QString()},
        {Path(QStringLiteral("new file")), true, Path(QStringLiteral("new file.xif")), QString()},
    };
    for (const Case& c : cases) {
        const TSessionFileNameCheck check = CheckSessionFileName(c.typed, QStringLiteral("xif"));
        EXPECT_EQ(check.Ok, c.ok) << c.typed.toStdString();
        EXPECT_EQ(check.FileName, c.fileName);
        EXPECT_EQ(check.Message, c.message);
    }
    EXPECT_EQ(ReadFile(docs + QStringLiteral("my_session.xif")),
              QByteArray("\r\n")); // created as a test
    // The folders do not exist and are not created by the check. Only the start and the end of the
    // message are compared, which leaves the reason between them open.
    const TSessionFileNameCheck refused =
        CheckSessionFileName(Path(QStringLiteral("no/such/folder/x.xif")), QStringLiteral("xif"));
    EXPECT_FALSE(refused.Ok);
    EXPECT_TRUE(refused.Message.startsWith(QStringLiteral("Can not create Session file \"%1\": ")
                                               .arg(Path(QStringLiteral("no/such/folder/x.xif")))));
    EXPECT_TRUE(refused.Message.endsWith(QStringLiteral(", please select another file.")));
}

TEST_F(SessionTest, ManagerAsksOnlyForChangedSessionsAndMakesBatchFilesOnRequest) {
    TScriptedPrompt prompt;
    TRecordingBatchMaker maker;
    TSessionManager manager(&maker);
    manager.SetPrompt(&prompt);

    // A new session without settings has never been saved either, but it holds nothing worth
    // keeping, so no question is expected.
    auto blank = NewSession();
    EXPECT_FALSE(manager.AskSaveChanged(*blank));
    EXPECT_TRUE(prompt.Questions.isEmpty());

    auto session = FilledSession(); // never saved: changed
    EXPECT_TRUE(manager.AskSaveChanged(*session));
    ASSERT_EQ(prompt.Questions.size(), 1);
    EXPECT_EQ(
        prompt.Questions[0],
        QStringLiteral(
            "Save changed session now?\r\nFrom : File: /data/orders.xml\r\nTo : Table: Orders"));

    // The scripted dialog turns this into daily_orders.xif in the documents folder.
    prompt.Typed = QStringLiteral("daily orders");
    // This choice is what makes the manager pass the saved file on to the batch maker after the
    // save.
    prompt.Choice = TSessionPrompt::TSaveChoice::SaveAndMakeBatch;
    EXPECT_TRUE(manager.SaveSessionAs(*session));
    EXPECT_EQ(prompt.LastRequest.Caption, QStringLiteral("Save Session"));
    // The label has to fit on one line, so the line break in the description is replaced by two
    // spaces.
    EXPECT_EQ(prompt.LastRequest.Label,
              QStringLiteral("Save Session (From : File: /data/orders.xml  To : Table: Orders)"));
    EXPECT_EQ(prompt.LastRequest.Filter, QStringLiteral("1 To 1 Xml Import Session (*.xif)|*.xif"));
    const QString saved = QDir::homePath() + QStringLiteral("/Documents/Quarvel/daily_orders.xif");
    EXPECT_EQ(session->FileName(), saved);
    EXPECT_EQ(maker.Made, QStringList{saved});
    // the test file made by the dialog was backed up before the save
    EXPECT_EQ(ReadFile(saved + QStringLiteral(".bak")), QByteArray("\r\n"));

    prompt.Questions.clear();
    EXPECT_FALSE(manager.AskSaveChanged(*session)); // saved and unchanged: no question
    EXPECT_TRUE(prompt.Questions.isEmpty());
}

} // namespace
