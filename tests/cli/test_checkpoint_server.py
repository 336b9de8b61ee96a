"""Checkpoints of a replay on a PostgreSQL server promise what those in a file do."""

import signal
import time

import numpy as np
import pytest

from quorvane.cli.checkpoint import Checkpoint
from quorvane.cli.checkpoint_server import CheckpointServer, checkpoint_place
from quorvane.cli.passwords import without_passwords
from quorvane.cli.table import Dates, Table
from quorvane.cli.table_io import write_table
from support.postgres import PASSWORD

pytest.importorskip("msgpack")
pytest.importorskip("psycopg")

STRUCTURES = '["A/B"]\nA = 1.0\nB = -1.0\n[mix]\nA = 0.3\nC = 0.7\n'
DAYS = 30
# A part of the password that stands in its encoded form as well.
PART = "pass-w"


@pytest.fixture
def files(tmp_path, write):
    """The folder of a table and its structures."""
    values = 100.0 * np.exp(np.random.default_rng(5).normal(0.0, 0.02, (DAYS, 3)).cumsum(axis=0))
    labels = tuple(np.datetime_as_string(np.datetime64("2020-01-01") + np.arange(DAYS)))
    write_table(tmp_path / "prices.csv", Table(values, tuple("ABC"), Dates("Date", labels)))
    write("structures.toml", STRUCTURES)
    return tmp_path


@pytest.fixture
def login(postgres):
    """A URL with a password, and the database and the user that stand in it."""
    database = postgres.cleared_database()
    with postgres.user_with_password(database) as user:
        yield postgres.url(database, user, PASSWORD), database, user


@pytest.fixture
def url(login):
    return login[0]


@pytest.fixture
def shown(postgres, login):
    """What the command shows of the URL."""
    _, database, user = login
    return f"postgresql://{user}@127.0.0.1:{postgres.port}/{database}"


@pytest.fixture
def go(replay, files):
    """Run the replay with an output of the given name; nothing it says holds the password."""

    def go(name, *flags, **options):
        ended = replay(
            *flags,
            **{
                "table": files / "prices.csv",
                "structures": files / "structures.toml",
                "expression": "ewma(5);zscore",
                "output": files / f"{name}.csv",
                **options,
            },
        )
        assert PART not in ended.out + ended.err
        return ended

    return go


@pytest.fixture
def whole(go, files):
    """The output of a replay that was never stopped."""
    assert go("whole").status == 0
    return (files / "whole.csv").read_bytes()


def test_stopped_and_resumed_gives_the_same_bytes(go, files, whole, url, shown):
    stopped = go("parts", checkpoint=url, stop_after=9)
    assert (stopped.status, stopped.err) == (0, "")
    assert stopped.out.endswith(f"go on with --checkpoint {shown} --resume\n")
    resumed = go("parts", "--resume", checkpoint=url)
    assert (resumed.status, resumed.err) == (0, "")
    assert "resumed         before day 9" in resumed.out
    assert (files / "parts.csv").read_bytes() == whole
    # Nobody took the address for the name of a file.
    assert sorted(path.name for path in files.iterdir()) == [
        "parts.csv",
        "prices.csv",
        "structures.toml",
        "whole.csv",
    ]


def test_a_run_that_had_not_begun_is_resumed_from_the_beginning(go, files, whole, url, shown):
    begun = go("parts", "--resume", checkpoint=url)
    assert begun.status == 0
    assert begun.err == f"quorvane replay: {shown}: holds no run yet, beginning with day 0\n"
    assert (files / "parts.csv").read_bytes() == whole


def test_checkpoints_of_different_names_do_not_meet(go, files, whole, url):
    assert go("one", checkpoint=f"{url}#one", stop_after=9).status == 0
    assert go("two", checkpoint=f"{url}#two%20", stop_after=4, expression="rank").status == 0
    assert go("none", checkpoint=url, stop_after=4).status == 0
    resumed = go("one", "--resume", checkpoint=f"{url}#one")
    assert "resumed         before day 9" in resumed.out
    assert (files / "one.csv").read_bytes() == whole


def test_a_replay_that_another_has_taken_over_from_writes_no_more(
    go, files, url, shown, monkeypatch
):
    options = {"checkpoint": url, "checkpoint_every": 7}
    save, answers = Checkpoint.save, []

    def save_with_another_run_between(self, day):
        if not answers:
            answers.append(None)
            answers[0] = go("other", **options)
        save(self, day)

    monkeypatch.setattr(Checkpoint, "save", save_with_another_run_between)
    first = go("first", **options)
    assert (first.status, answers[0].status) == (1, 0)
    assert first.err == (
        f"quorvane replay: error: {shown}: another replay has taken the checkpoint over\n"
    )
    assert not (files / "first.csv").exists()


def test_nobody_takes_over_between_a_check_and_its_write(go, files, whole, url, monkeypatch):
    from quorvane.stores import PostgresStore

    monkeypatch.setitem(PostgresStore.__init__.__kwdefaults__, "busy_timeout", 0.05)
    check, answers = Checkpoint._require_own, []

    def check_and_let_another_try(self, records):
        check(self, records)
        if not answers:
            answers.append(None)
            answers[0] = go("other", checkpoint=url)

    monkeypatch.setattr(Checkpoint, "_require_own", check_and_let_another_try)
    assert go("first", checkpoint=url, checkpoint_every=7).status == 0
    assert answers[0].status == 1
    assert answers[0].err.endswith("another process held it for 0.05 seconds\n")
    assert (files / "first.csv").read_bytes() == whole


def test_a_server_that_is_killed_ends_the_run_in_one_line_and_it_is_resumed(
    go, files, whole, url, shown, postgres, monkeypatch
):
    rows, calls = Checkpoint._rows, []

    def rows_of_a_dying_server(self, first, last):
        calls.append(first)
        if len(calls) == 3:
            postgres.kill()
        return rows(self, first, last)

    monkeypatch.setattr(Checkpoint, "_rows", rows_of_a_dying_server)
    try:
        ended = go("parts", checkpoint=url, checkpoint_every=7)
    finally:
        postgres.restart()
    monkeypatch.undo()
    assert (ended.status, ended.out) == (1, "")
    assert ended.err.startswith(f"quorvane replay: error: {shown}: ")
    assert ended.err.count("\n") == 1
    assert not (files / "parts.csv").exists()
    resumed = go("parts", "--resume", checkpoint=url)
    assert "resumed         before day 14" in resumed.out
    assert (files / "parts.csv").read_bytes() == whole


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGKILL])
def test_a_signal_loses_nothing(start, process, files, url, number):
    rng = np.random.default_rng(2)
    np.save(files / "long.npy", 100.0 + rng.normal(size=(4_000, 4)).cumsum(axis=0) * 0.01)
    (files / "long.toml").write_text("[a]\n0 = 1.0\n1 = -1.0\n[b]\n2 = 1.0\n3 = -1.0\n")

    def arguments(output, *more):
        files_given = ["long.npy", "--structures", "long.toml", "--output", output]
        return ["replay", *files_given, "--expression", "ewma(5)", *more]

    running = start(*arguments("parts.npy", "--checkpoint", url, "--checkpoint-every", "20"))
    place = checkpoint_place(url)
    deadline = time.monotonic() + 60
    while not saved_days(place):
        assert running.poll() is None, running.communicate()
        assert time.monotonic() < deadline
        time.sleep(0.02)
    running.send_signal(number)
    out, err = running.communicate(timeout=60)
    assert running.returncode == (143 if number == signal.SIGTERM else -9), err
    assert PART not in out + err
    assert not (files / "parts.npy").exists()
    done = process(*arguments("parts.npy", "--checkpoint", url, "--resume"))
    assert done.returncode == 0, done.stderr
    assert process(*arguments("whole.npy")).returncode == 0
    assert (files / "parts.npy").read_bytes() == (files / "whole.npy").read_bytes()


def saved_days(place):
    """How far the checkpoint has come, 0 while there is none."""
    try:
        return place.open().load("head")["next_day"]
    except LookupError:
        return 0


# ---- before anything is read


def test_a_wrong_password_is_said_before_the_table_is_read(go, files, login, shown):
    wrong = login[0].replace(":tests", ":tests-no").replace("%3Atests", "%3Atests-no")
    assert wrong != login[0]
    refused = go("parts", table=files / "missing.csv", checkpoint=wrong)
    assert (refused.status, refused.out) == (1, "")
    assert refused.err.startswith(f"quorvane replay: error: {shown}: [Errno 13] cannot open ")
    assert refused.err.endswith('password authentication failed for user "' + login[2] + '"\n')
    assert refused.err.count("\n") == 1


def test_a_server_that_is_not_there_is_said_before_the_table_is_read(go, files):
    url = "postgresql://me:pass-w@127.0.0.1:1/x"
    refused = go("parts", table=files / "missing.csv", checkpoint=url)
    assert refused.status == 1
    assert refused.err.startswith("quorvane replay: error: postgresql://me@127.0.0.1:1/x: [Errno")
    assert refused.err.endswith("failed: Connection refused\n")
    assert refused.err.count("\n") == 1


REFUSED = {
    "postgresql://me:my@pass-w@db/x": "an '@' or a '/' that is not percent-encoded",
    "postgresql://me:pass-w%@db/x": "libpq cannot read it",
    "postgresql://me:x@db:pass-w/x": "its port is no number",
    "host=db user=me password=pass-w": "a server is named by a URL",
    " password = pass-w": "a server is named by a URL",
    "postgresql://me:pass-w@db/x#a%00": "the checkpoint's name must hold no NUL",
    "postgresql://me:pass-w@db/x#" + "a" * 1001: "the checkpoint's name has more than 1,000 bytes",
}


@pytest.mark.parametrize(("text", "fault"), REFUSED.items())
def test_an_address_that_cannot_be_meant_is_refused_without_a_part_of_it(go, files, text, fault):
    refused = go("parts", checkpoint=text)
    assert (refused.status, refused.out) == (2, "")
    assert f"argument --checkpoint: {fault}" in refused.err or fault in refused.err
    assert len(list(files.iterdir())) == 2


def test_a_file_may_have_any_name(files, monkeypatch):
    monkeypatch.chdir(files)
    (files / "host=db").touch()
    for name in ("c.db", "a#b.db", "postgres", "./host=other", "host=db"):
        place = checkpoint_place(name)
        assert not isinstance(place, CheckpointServer)
        assert str(place) == name


PLACES = {
    "postgresql://me:pass-w@db:5433/x": ("postgresql://me@db:5433/x", ""),
    "postgres://db/x#mine": ("postgresql://db/x#mine", "mine"),
    "postgresql://db/x#a%20b%23": ("postgresql://db/x#a%20b%23", "a b#"),
    "postgresql://db/x#": ("postgresql://db/x", ""),
    "postgresql://me:pass-w#1@db/x": ("postgresql://me@db/x", ""),
    "postgresql://me:pass-w#1@db/x#mine": ("postgresql://me@db/x#mine", "mine"),
}


@pytest.mark.parametrize(("text", "expected"), PLACES.items())
def test_a_url_names_a_database_and_a_checkpoint_in_it(text, expected):
    place = checkpoint_place(text)
    assert (str(place), place.name) == expected
    assert place.identity == str(place)
    assert PART not in repr(place)


WRONG_PLACES = [
    ["--chekpoint", "postgresql://me:pass-w@db/x"],
    ["--output", "postgresql://me:pass-w@db/x"],
    ["--trace", "postgresql://me:my@pass-w/x@db/x.txt"],
    ["--checkpoint-every", "postgresql://me:pass-w@db/x"],
    ["--chekpoint", "host=db password='a pass-w' user=me"],
    ["--stop-after", "password=pass-w"],
]


@pytest.mark.parametrize("flags", WRONG_PLACES, ids=lambda flags: " ".join(flags))
def test_a_password_in_another_argument_is_not_shown_either(go, flags):
    refused = go("parts", *flags)
    assert refused.status == 2
    assert "***" in refused.err


@pytest.mark.parametrize(
    "text",
    ["a/b:c", "quorvane replay: error: x: no", "12:30", "http://host:80/path", "pass word = 1"],
)
def test_what_holds_no_password_stays_as_it_is(text):
    assert without_passwords(text) == text


# ---- quorvane checkpoint show


def test_a_checkpoint_on_a_server_is_shown(go, command, url, shown):
    go("parts", checkpoint=url, stop_after=9)
    told = command("checkpoint", "show", url)
    assert (told.status, told.err) == (0, "")
    assert told.out.startswith(f"{shown}\n")
    assert PART not in told.out
    assert "9 of 30 days" in told.out


def test_showing_makes_no_store(command, postgres, login, shown):
    url, database, _ = login
    told = command("checkpoint", "show", url)
    assert (told.status, told.out) == (1, "")
    assert told.err.startswith(f"quorvane checkpoint: error: {shown}: ")
    assert "holds no store" in told.err
    assert told.err.count("\n") == 1
    made = "SELECT 1 FROM pg_namespace WHERE nspname = 'quorvane'"
    assert postgres.sql(made, database=database) == []
