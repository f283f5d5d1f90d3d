"""The Dask recipe on a real cluster: worker processes over loopback, the
address column of a CSV file through convert_series, equal to the filter's
output for the same addresses."""

import csv
import os
import pathlib
import random
import re
import shutil
import subprocess
import sys

import pandas as pd
import pytest

import addrconv
import addrconv.pandas

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

TIMEOUT = 120  # seconds for any one step against the cluster


def filter_program():
    program = os.environ.get("ADDRCONV") or shutil.which("addrconv")
    if not program:
        pytest.skip("the addrconv filter is not built (ADDRCONV not set)")
    return program


def addresses(count, seed=5):
    rng = random.Random(seed)
    cities = ["台北市", "高雄市", "臺中市"]
    districts = ["四維區", "前鎮區", "中山區", "五股區"]
    villages = ["六合里", "三重里", ""]
    roads = ["五福三路", "中山二路", "民生東路", "和平街", "中正路, 前"]
    numbers = ["一", "二", "三", "十", "二十五", "３９", "１２６", "四十"]
    rows = []
    for _ in range(count):
        rows.append(
            rng.choice(cities) + rng.choice(districts) + rng.choice(villages)
            + rng.choice(numbers) + "鄰" + rng.choice(roads) + rng.choice(numbers) + "段"
            + rng.choice(numbers) + "弄" + rng.choice(numbers) + "號"
            + rng.choice(["", "之一", "之８"]) + rng.choice(["", " 六樓", " 十二樓", "－3"])
        )
    return rows


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    workspace = tmp_path_factory.mktemp("dask")
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1", protocol="tcp://",
        dashboard_address=None, worker_dashboard_address=None, local_directory=str(workspace),
        silence_logs=40, death_timeout=TIMEOUT,
    )
    client = distributed.Client(cluster, timeout=TIMEOUT)
    client.wait_for_workers(2, timeout=TIMEOUT)
    yield client
    client.close(timeout=TIMEOUT)
    cluster.close(timeout=TIMEOUT)


@pytest.fixture(scope="module")
def csv_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("data") / "addresses.csv"
    values = addresses(3000)
    for i in range(0, len(values), 250):
        values[i] = ""  # an empty field: missing under read_csv
    with path.open("w", encoding="utf-8", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["id", "address", "note"])
        for i, value in enumerate(values):
            writer.writerow([i, value, "三十號" if i % 7 == 0 else "x"])
    return path, values


def test_the_workers_are_processes_on_loopback_with_the_package(client):
    workers = client.scheduler_info()["workers"]
    assert len(workers) >= 2
    assert all(address.startswith("tcp://127.0.0.1:") for address in workers)
    assert client.scheduler.address.startswith("tcp://127.0.0.1:")
    pids = client.run(os.getpid)
    assert len(set(pids.values())) >= 2 and os.getpid() not in pids.values()
    files = client.run(lambda: addrconv.__file__)
    assert set(files.values()) == {addrconv.__file__}


# The filter's -r is the reading, the package's default.
@pytest.mark.parametrize(
    "options,flags",
    [({}, []), ({"keep_front": True}, ["-k"]), ({"literal": True}, ["--literal"])],
)
def test_the_address_column_equals_the_filters_output(client, csv_file, options, flags):
    path, values = csv_file
    frame = dd.read_csv(str(path), blocksize=20_000, dtype={"address": "object", "note": "object"})
    assert frame.npartitions >= 4
    frame["address"] = frame["address"].map_partitions(
        addrconv.pandas.convert_series, meta=("address", "object"), jobs=1, **options
    )
    result = client.compute(frame).result(timeout=TIMEOUT)

    present = [v for v in values if v]
    run = subprocess.run(
        [filter_program(), *flags], input="".join(v + "\n" for v in present).encode(),
        capture_output=True, timeout=TIMEOUT, check=True,
    )
    filtered = run.stdout.decode().split("\n")[:-1]
    assert len(filtered) == len(present)

    converted = result["address"].tolist()
    assert [c for c, v in zip(converted, values) if v] == filtered
    assert all(c != c for c, v in zip(converted, values) if not v)  # missing stays NaN
    assert result["id"].tolist() == list(range(len(values)))
    assert result["note"].tolist() == ["三十號" if i % 7 == 0 else "x" for i in range(len(values))]


def test_a_dask_series_handed_whole_is_refused_with_the_way_to_convert_it():
    frame = dd.from_pandas(pd.DataFrame({"address": ["二十五號"]}), npartitions=1)
    for collection in (frame["address"], frame):
        with pytest.raises(TypeError, match=r"not dask\.dataframe\..*; .*map_partitions"):
            addrconv.pandas.convert_series(collection)


def test_a_converters_batch_method_runs_in_a_bags_worker_processes():
    # A bag computes on processes by default, its tasks sent with cloudpickle.
    import dask.bag

    values = addresses(2000, seed=3)
    converter = addrconv.Converter(literal=True, keep_front=True, jobs=1)
    expected = [addrconv.convert(v, literal=True, keep_front=True) for v in values]
    bag = dask.bag.from_sequence(values, npartitions=4)
    for task in (bag.map_partitions(converter.convert_many), bag.map(converter.convert)):
        assert task.compute(scheduler="processes", num_workers=2) == expected


def readme_dask_example():
    readme = pathlib.Path(__file__).resolve().parents[2] / "README.md"
    blocks = re.findall(r"```python\n(.*?)```", readme.read_text(encoding="utf-8"), re.S)
    (example,) = [block for block in blocks if "map_partitions" in block]
    return example


def test_the_readmes_example_runs_as_a_script(tmp_path):
    # As a reader would: pasted into a file and run, next to the files it names.
    (tmp_path / "example.py").write_text(readme_dask_example(), encoding="utf-8")
    parts = [addresses(400, seed) for seed in (1, 2)]
    for number, values in enumerate(parts, 1):
        with (tmp_path / f"addresses-{number}.csv").open("w", encoding="utf-8", newline="") as out:
            writer = csv.writer(out)
            writer.writerow(["id", "address"])
            writer.writerows(enumerate(values))
    # The example's LocalCluster sizes itself by the cores it may use: two.
    cores = sorted(os.sched_getaffinity(0))[:2]
    subprocess.run([sys.executable, "example.py"], cwd=tmp_path, check=True, timeout=TIMEOUT * 2,
                   capture_output=True, preexec_fn=lambda: os.sched_setaffinity(0, cores))
    written = sorted(tmp_path.glob("converted-*.csv"), key=lambda path: int(path.stem[10:]))
    assert written
    rows = [row for path in written for row in csv.DictReader(path.open(encoding="utf-8"))]
    expected = [addrconv.convert(value) for values in parts for value in values]
    assert [row["address"] for row in rows] == expected
