#!/usr/bin/python3
"""Writes the ONNX models that Moorlet's semantic tests and benchmarks run.

The real embedding model and cross-encoder come from elsewhere and are far too
large for a test, so the tests run small stand-ins through the real ONNX
Runtime instead. Each stand-in takes the three int64 inputs input_ids,
attention_mask and token_type_ids (batch x tokens) like the real ones; its
output is chosen so that a test can work out by hand what the right answer is.

  gen_onnx_fixtures.py tests OUT_DIR   the three small test models (committed
                                        under tests/fixtures/onnx)
  gen_onnx_fixtures.py bench OUT_DIR   a random-weight model of the real
                                        embedding model's shape, for bench/

Test models (each folder is a complete model folder with its tokenizer.json):

  embedder/   The "concept" model. Every vocabulary word belongs to at most one
              of a handful of concepts (VOCABULARY below). At token position 0
              the output is the count of each concept's words among the real
              (unmasked) tokens, placed on a fixed signed permutation of the
              384 output dimensions; every later position also carries a
              marker, so any pooling other than the first token shows. The
              projection to 384 dimensions is dynamically quantized
              (DynamicQuantizeLinear + MatMulInteger), as in the quantized
              model the system downloads, so its output carries the usual
              small quantization error. Token type 1 would add a concept of
              its own: the embedder must feed zeros.
  probe/      Reports on its inputs instead of meaning: at position 0 the
              output is [1, batch size, padded length, real tokens, sum of the
              token type ids, count of the word "represent"] followed by zeros;
              later positions hold [-1, 0, ..., 0]. After normalisation a test
              reads the values back by dividing by the first component.
  cross-encoder/
              The reranker stand-in: one score per pair, the dot product of
              the concept counts of the first text (type 0) and of the second
              (type 1). Plain float, so scores are exact whole numbers.

Needs Debian's python3-onnx and python3-numpy (opset 17).
"""

import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]
DIMS = 384

SPECIAL = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]

# Concept index -> words. Words not listed map to no concept; words outside
# the vocabulary become [UNK], which maps to none either.
CONCEPTS = {
    0: ["car", "cars", "automobile", "automobiles", "vehicle", "vehicles", "truck",
        "engine", "driving", "motor"],
    1: ["cat", "cats", "kitten", "kittens", "feline", "pet", "pets"],
    2: ["bread", "bake", "baking", "oven", "flour", "recipe", "dough"],
    3: ["guitar", "song", "songs", "melody", "music", "chords"],
    4: ["garden", "gardening", "plant", "plants", "seeds", "flowers", "soil"],
    5: ["represent"],  # the first word of the query prefix
    6: ["rocket", "orbit", "planet", "moon", "stars"],
}
PLAIN_WORDS = ["this", "sentence", "for", "searching", "relevant", "passages", "the", "a",
               "of", "and", "to", "is", "fast", "care", "quick", "notes", "guide", "about",
               "with", "my", ":", ".", ",", "!", "?", "##s"]
CONCEPT_DIMS = 8       # concepts 0-6 plus the position marker
POSITION_MARKER = 7    # concept slot carried by every position after the first
TYPE_ONE_CONCEPT = 6   # what a token type id of 1 would add in the embedder

# Output dimension and sign of each concept slot in the embedder: a signed
# permutation keeps cosines exact while making the projection a real matmul.
PROJECTION = [(17, 1), (203, -1), (5, 1), (360, 1), (88, -1), (141, 1), (299, -1), (42, 1)]


def vocabulary():
    words = SPECIAL + [w for c in sorted(CONCEPTS) for w in CONCEPTS[c]] + PLAIN_WORDS
    return {w: i for i, w in enumerate(words)}


def tokenizer_json(vocab):
    added = [{"id": vocab[t], "content": t, "single_word": False, "lstrip": False,
              "rstrip": False, "normalized": False, "special": True} for t in SPECIAL]
    cls, sep = vocab["[CLS]"], vocab["[SEP]"]
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "BertNormalizer", "clean_text": True,
                       "handle_chinese_chars": True, "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                       {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                     {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}},
                     {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [cls], "tokens": ["[CLS]"]},
                               "[SEP]": {"id": "[SEP]", "ids": [sep], "tokens": ["[SEP]"]}},
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": vocab},
    }


def concept_table(vocab, with_query=True):
    table = np.zeros((len(vocab), CONCEPT_DIMS), dtype=np.float32)
    for concept, words in CONCEPTS.items():
        if concept == 5 and not with_query:
            continue
        for w in words:
            table[vocab[w], concept] = 1.0
    return table


def model_inputs():
    return [helper.make_tensor_value_info(name, TensorProto.INT64, ["batch", "tokens"])
            for name in ("input_ids", "attention_mask", "token_type_ids")]


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def save(graph, path):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="moorlet-fixtures")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def embedder(vocab):
    """The concept model with a dynamically quantized projection."""
    e = concept_table(vocab)
    marker = np.zeros_like(e)
    marker[:, POSITION_MARKER] = 1.0
    marker[vocab["[CLS]"]] = 0.0  # position 0 always holds [CLS]
    types = np.zeros((2, CONCEPT_DIMS), dtype=np.float32)
    types[1, TYPE_ONE_CONCEPT] = 1.0
    w = np.zeros((CONCEPT_DIMS, DIMS), dtype=np.int8)
    for slot, (dim, sign) in enumerate(PROJECTION):
        w[slot, dim] = 127 * sign
    inits = [const("concepts", e), const("marker", marker), const("types", types),
             const("axis_tokens", np.array([1], dtype=np.int64)),
             const("axis_last", np.array([-1], dtype=np.int64)),
             const("w_q", w), const("w_zero", np.array(0, dtype=np.int8)),
             const("w_scale", np.array(1.0 / 127.0, dtype=np.float32))]
    nodes = [
        helper.make_node("Gather", ["concepts", "input_ids"], ["x"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "axis_last"], ["mask_3d"]),
        helper.make_node("Mul", ["x", "mask_3d"], ["x_masked"]),
        helper.make_node("ReduceSum", ["x_masked", "axis_tokens"], ["pooled"], keepdims=1),
        helper.make_node("Gather", ["marker", "input_ids"], ["marks"]),
        helper.make_node("Gather", ["types", "token_type_ids"], ["type_vectors"]),
        helper.make_node("Add", ["marks", "type_vectors"], ["per_token"]),
        helper.make_node("Add", ["pooled", "per_token"], ["h"]),
        helper.make_node("DynamicQuantizeLinear", ["h"], ["h_q", "h_scale", "h_zero"]),
        helper.make_node("MatMulInteger", ["h_q", "w_q", "h_zero", "w_zero"], ["acc"]),
        helper.make_node("Cast", ["acc"], ["acc_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["h_scale", "w_scale"], ["scale"]),
        helper.make_node("Mul", ["acc_f", "scale"], ["last_hidden_state"]),
    ]
    out = [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                         ["batch", "tokens", DIMS])]
    return helper.make_graph(nodes, "concept_embedder", model_inputs(), out, inits)


def probe(vocab):
    """Reports batch size, padded length, real tokens, type-id sum, prefix word."""
    fields = 6
    select = np.zeros((fields, DIMS), dtype=np.float32)
    for i in range(fields):
        select[i, i] = 1.0
    later = np.zeros(DIMS, dtype=np.float32)
    later[0] = -1.0
    inits = [const("select", select), const("later", later),
             const("axis1", np.array([1], dtype=np.int64)),
             const("axis_last", np.array([-1], dtype=np.int64)),
             const("idx0", np.array([0], dtype=np.int64)),
             const("idx1", np.array([1], dtype=np.int64)),
             const("one", np.array(1.0, dtype=np.float32)),
             const("zero", np.array(0.0, dtype=np.float32)),
             const("cumsum_axis", np.array(1, dtype=np.int64)),
             const("represent", np.array(vocab["represent"], dtype=np.int64))]

    def col(name):  # [B, T] float -> [B, 1] row sums
        return helper.make_node("ReduceSum", [name, "axis1"], [name + "_sum"], keepdims=1)

    nodes = [
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["token_type_ids"], ["type_f"], to=TensorProto.FLOAT),
        helper.make_node("Equal", ["input_ids", "represent"], ["is_rep"]),
        helper.make_node("Cast", ["is_rep"], ["rep_f"], to=TensorProto.FLOAT),
        col("mask_f"), col("type_f"), col("rep_f"),
        helper.make_node("Shape", ["input_ids"], ["shape"]),
        helper.make_node("Cast", ["shape"], ["shape_f"], to=TensorProto.FLOAT),
        helper.make_node("Gather", ["shape_f", "idx0"], ["batch_f"]),
        helper.make_node("Gather", ["shape_f", "idx1"], ["tokens_f"]),
        helper.make_node("Mul", ["mask_f_sum", "zero"], ["zeros_col"]),
        helper.make_node("Add", ["zeros_col", "one"], ["ones_col"]),
        helper.make_node("Mul", ["ones_col", "batch_f"], ["batch_col"]),
        helper.make_node("Mul", ["ones_col", "tokens_f"], ["tokens_col"]),
        helper.make_node("Concat", ["ones_col", "batch_col", "tokens_col", "mask_f_sum",
                                    "type_f_sum", "rep_f_sum"], ["fields"], axis=1),
        helper.make_node("MatMul", ["fields", "select"], ["first_row"]),
        helper.make_node("Unsqueeze", ["first_row", "axis1"], ["first"]),
        # position index of every token: cumulative count minus one
        helper.make_node("Mul", ["mask_f", "zero"], ["zeros_bt"]),
        helper.make_node("Add", ["zeros_bt", "one"], ["ones_bt"]),
        helper.make_node("CumSum", ["ones_bt", "cumsum_axis"], ["count_bt"]),
        helper.make_node("Sub", ["count_bt", "one"], ["position"]),
        helper.make_node("Equal", ["position", "zero"], ["is_first"]),
        helper.make_node("Cast", ["is_first"], ["first_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["first_f", "axis_last"], ["first_3d"]),
        helper.make_node("Sub", ["one", "first_3d"], ["rest_3d"]),
        helper.make_node("Mul", ["first", "first_3d"], ["head_part"]),
        helper.make_node("Mul", ["rest_3d", "later"], ["tail_part"]),
        helper.make_node("Add", ["head_part", "tail_part"], ["last_hidden_state"]),
    ]
    out = [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                         ["batch", "tokens", DIMS])]
    return helper.make_graph(nodes, "input_probe", model_inputs(), out, inits)


def cross_encoder(vocab):
    """Score = concept counts of text A . concept counts of text B."""
    inits = [const("concepts", concept_table(vocab, with_query=False)),
             const("axis1", np.array([1], dtype=np.int64)),
             const("axis_last", np.array([-1], dtype=np.int64)),
             const("one", np.array(1.0, dtype=np.float32))]
    nodes = [
        helper.make_node("Gather", ["concepts", "input_ids"], ["x"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["token_type_ids"], ["type_f"], to=TensorProto.FLOAT),
        helper.make_node("Sub", ["one", "type_f"], ["first_f"]),
        helper.make_node("Mul", ["mask_f", "first_f"], ["in_a"]),
        helper.make_node("Mul", ["mask_f", "type_f"], ["in_b"]),
        helper.make_node("Unsqueeze", ["in_a", "axis_last"], ["in_a3"]),
        helper.make_node("Unsqueeze", ["in_b", "axis_last"], ["in_b3"]),
        helper.make_node("Mul", ["x", "in_a3"], ["xa"]),
        helper.make_node("Mul", ["x", "in_b3"], ["xb"]),
        helper.make_node("ReduceSum", ["xa", "axis1"], ["a"], keepdims=0),
        helper.make_node("ReduceSum", ["xb", "axis1"], ["b"], keepdims=0),
        helper.make_node("Mul", ["a", "b"], ["ab"]),
        helper.make_node("ReduceSum", ["ab", "axis1"], ["logits"], keepdims=1),
    ]
    out = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch", 1])]
    return helper.make_graph(nodes, "concept_cross_encoder", model_inputs(), out, inits)


def write_model_dir(path, graph, vocab):
    os.makedirs(path, exist_ok=True)
    save(graph, os.path.join(path, "model.onnx"))
    with open(os.path.join(path, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer_json(vocab), f, separators=(",", ":"))


def write_tests(out):
    vocab = vocabulary()
    write_model_dir(os.path.join(out, "embedder"), embedder(vocab), vocab)
    with open(os.path.join(out, "embedder", "tokenizer_config.json"), "w") as f:
        json.dump({"do_lower_case": True, "model_max_length": 512}, f)
    write_model_dir(os.path.join(out, "probe"), probe(vocab), vocab)
    write_model_dir(os.path.join(out, "cross-encoder"), cross_encoder(vocab), vocab)


# --- the benchmark model ----------------------------------------------------

def bench_model(layers=12, hidden=384, heads=12, ffn=1536, vocab_size=30522, max_pos=512):
    """A BERT encoder of the real model's shape with random weights, every
    dense layer dynamically quantized the way ONNX Runtime's quantizer does."""
    rng = np.random.default_rng(7)
    head_dim = hidden // heads
    inits, nodes = [], []

    def w(name, shape, scale=0.02):
        inits.append(const(name, (rng.standard_normal(shape) * scale).astype(np.float32)))
        return name

    def c(name, value):
        inits.append(const(name, value))
        return name

    def node(op, ins, outs, **kw):
        nodes.append(helper.make_node(op, ins, outs, **kw))
        return outs[0]

    def dense(x, name, n_in, n_out):
        weight = rng.standard_normal((n_in, n_out)).astype(np.float32) * 0.02
        scale = float(np.abs(weight).max() / 127.0)
        c(name + "_wq", np.clip(np.round(weight / scale), -127, 127).astype(np.int8))
        c(name + "_wz", np.array(0, dtype=np.int8))
        c(name + "_ws", np.array(scale, dtype=np.float32))
        w(name + "_b", (n_out,))
        q = node("DynamicQuantizeLinear", [x], [name + "_xq", name + "_xs", name + "_xz"])
        acc = node("MatMulInteger", [q, name + "_wq", name + "_xz", name + "_wz"], [name + "_acc"])
        accf = node("Cast", [acc], [name + "_accf"], to=TensorProto.FLOAT)
        s = node("Mul", [name + "_xs", name + "_ws"], [name + "_s"])
        y = node("Mul", [accf, s], [name + "_y"])
        return node("Add", [y, name + "_b"], [name + "_out"])

    def layer_norm(x, name):
        inits.append(const(name + "_g", np.ones(hidden, dtype=np.float32)))
        inits.append(const(name + "_beta", np.zeros(hidden, dtype=np.float32)))
        return node("LayerNormalization", [x, name + "_g", name + "_beta"], [name + "_out"],
                    axis=-1, epsilon=1e-12)

    c("axis1", np.array([1], dtype=np.int64))
    c("axes12", np.array([1, 2], dtype=np.int64))
    c("one", np.array(1.0, dtype=np.float32))
    c("neg_big", np.array(-10000.0, dtype=np.float32))
    c("heads_shape", np.array([0, 0, heads, head_dim], dtype=np.int64))
    c("merge_shape", np.array([0, 0, hidden], dtype=np.int64))
    c("inv_sqrt_d", np.array(1.0 / np.sqrt(head_dim), dtype=np.float32))
    c("sqrt2", np.array(np.sqrt(2.0), dtype=np.float32))
    c("half", np.array(0.5, dtype=np.float32))
    c("zero_i", np.array(0, dtype=np.int64))
    c("one_i", np.array(1, dtype=np.int64))
    c("idx1", np.array([1], dtype=np.int64))

    w("word_emb", (vocab_size, hidden))
    w("pos_emb", (max_pos, hidden))
    w("type_emb", (2, hidden))
    node("Gather", ["word_emb", "input_ids"], ["words"])
    node("Gather", ["type_emb", "token_type_ids"], ["types"])
    node("Shape", ["input_ids"], ["ids_shape"])
    node("Gather", ["ids_shape", "idx1"], ["seq_len_1"])
    node("Squeeze", ["seq_len_1"], ["seq_len"])
    node("Range", ["zero_i", "seq_len", "one_i"], ["positions"])
    node("Gather", ["pos_emb", "positions"], ["pos"])
    node("Add", ["words", "types"], ["wt"])
    node("Add", ["wt", "pos"], ["emb"])
    x = layer_norm("emb", "emb_ln")

    node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT)
    node("Unsqueeze", ["mask_f", "axes12"], ["mask4"])
    node("Sub", ["one", "mask4"], ["inv_mask"])
    bias = node("Mul", ["inv_mask", "neg_big"], ["mask_bias"])

    for i in range(layers):
        p = f"l{i}"

        def split(t, n):
            r = node("Reshape", [t, "heads_shape"], [n + "_r"])
            return node("Transpose", [r], [n + "_t"], perm=[0, 2, 1, 3])

        q = split(dense(x, p + "_q", hidden, hidden), p + "_qh")
        k = split(dense(x, p + "_k", hidden, hidden), p + "_kh")
        v = split(dense(x, p + "_v", hidden, hidden), p + "_vh")
        kt = node("Transpose", [k], [p + "_kT"], perm=[0, 1, 3, 2])
        scores = node("MatMul", [q, kt], [p + "_scores"])
        scaled = node("Mul", [scores, "inv_sqrt_d"], [p + "_scaled"])
        masked = node("Add", [scaled, bias], [p + "_masked"])
        probs = node("Softmax", [masked], [p + "_probs"], axis=-1)
        ctx = node("MatMul", [probs, v], [p + "_ctx"])
        ctx_t = node("Transpose", [ctx], [p + "_ctx_t"], perm=[0, 2, 1, 3])
        merged = node("Reshape", [ctx_t, "merge_shape"], [p + "_merged"])
        attn = dense(merged, p + "_o", hidden, hidden)
        res1 = node("Add", [x, attn], [p + "_res1"])
        x1 = layer_norm(res1, p + "_ln1")
        h = dense(x1, p + "_ffn1", hidden, ffn)
        # GELU written out with Erf, which ONNX Runtime fuses back into Gelu
        hd = node("Div", [h, "sqrt2"], [p + "_hd"])
        he = node("Erf", [hd], [p + "_he"])
        hp = node("Add", [he, "one"], [p + "_hp"])
        hm = node("Mul", [h, hp], [p + "_hm"])
        g = node("Mul", [hm, "half"], [p + "_gelu"])
        f = dense(g, p + "_ffn2", ffn, hidden)
        res2 = node("Add", [x1, f], [p + "_res2"])
        x = layer_norm(res2, p + "_ln2")

    node("Identity", [x], ["last_hidden_state"])
    out = [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                         ["batch", "tokens", hidden])]
    return helper.make_graph(nodes, "bench_bert", model_inputs(), out, inits)


def bench_vocabulary(size=30522):
    vocab = {t: i for i, t in enumerate(SPECIAL)}
    # A plain word list: "w0", "w1", ... so that any generated text tokenizes
    # into a known number of tokens (one per word).
    for i in range(size - len(SPECIAL)):
        vocab["w%d" % i] = len(vocab)
    return vocab


def write_bench(out):
    vocab = bench_vocabulary()
    write_model_dir(out, bench_model(), vocab)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("tests", "bench"):
        sys.exit("usage: gen_onnx_fixtures.py tests|bench OUT_DIR")
    (write_tests if sys.argv[1] == "tests" else write_bench)(sys.argv[2])


if __name__ == "__main__":
    main()
