import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PhoneAuthForm } from "./PhoneAuthForm";
import { PhoneBindingForm } from "./PhoneBindingForm";
import { sanitizePhoneInput, toAuthMessage } from "./authInput";

const auth = {
  session: null,
  user: null,
  loading: false,
  signUp: vi.fn(),
  signIn: vi.fn(),
  loginBySms: vi.fn(),
  sendSmsCode: vi.fn(),
  resetPassword: vi.fn(),
  bindPhone: vi.fn(),
  signOut: vi.fn(),
};

vi.mock("./useAuth", () => ({ useAuth: () => auth }));

const ok = (id = "u1") => ({ data: { user: { id }, session: {}, needsPhoneBinding: false }, error: null });
const failed = (message: string) => ({ data: { user: null, session: null, needsPhoneBinding: false }, error: new Error(message) });

beforeEach(() => {
  vi.useFakeTimers();
  for (const fn of Object.values(auth)) if (typeof fn === "function") (fn as ReturnType<typeof vi.fn>).mockReset();
  auth.sendSmsCode.mockResolvedValue({ error: null });
  auth.signIn.mockResolvedValue(ok());
  auth.loginBySms.mockResolvedValue(ok());
  auth.signUp.mockResolvedValue(ok("u-new"));
  auth.resetPassword.mockResolvedValue({ error: null });
  auth.bindPhone.mockResolvedValue(ok());
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const phoneField = () => screen.getByPlaceholderText("11 位手机号");
const codeField = () => screen.getByPlaceholderText("6 位验证码");
const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });
const message = () => document.querySelector(".auth-msg")?.textContent ?? null;
async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

describe("input rules", () => {
  it("keeps the first 11 digits and maps the known service messages", () => {
    expect(sanitizePhoneInput("+86 138-0013-8000")).toBe("86138001380");
    expect(toAuthMessage("Error: Invalid login credentials")).toBe("手机号或密码错误");
    expect(toAuthMessage("USER ALREADY REGISTERED")).toBe("该手机号已注册，请直接登录");
    expect(toAuthMessage("Password should be at least 6")).toBe("密码至少 6 位");
    expect(toAuthMessage("sms rate limit hit")).toBe("请求过于频繁，请稍后再试");
    expect(toAuthMessage("服务维护中")).toBe("服务维护中");
  });
});

describe("PhoneAuthForm", () => {
  it("refuses a pasted +86 number before any request", async () => {
    render(<PhoneAuthForm />);
    type(phoneField(), "+86 138-0013-8000");
    expect((phoneField() as HTMLInputElement).value).toBe("86138001380");
    type(screen.getByPlaceholderText("密码（至少 6 位）"), "secret1");
    fireEvent.submit(phoneField().closest("form")!);
    await settle();
    expect(message()).toBe("请输入正确的 11 位手机号");
    expect(auth.signIn).not.toHaveBeenCalled();
  });

  it("signs in by password, maps a service error, and reports the user", async () => {
    const onAuthenticated = vi.fn();
    render(<PhoneAuthForm onAuthenticated={onAuthenticated} />);
    type(phoneField(), "13800138000");
    type(screen.getByPlaceholderText("密码（至少 6 位）"), "secret1");
    auth.signIn.mockResolvedValueOnce(failed("Invalid login credentials"));
    fireEvent.click(screen.getByText("登录 / 注册"));
    await settle();
    expect(document.querySelector(".auth-msg-error")?.textContent).toBe("手机号或密码错误");
    expect(onAuthenticated).not.toHaveBeenCalled();

    fireEvent.click(screen.getByText("登录 / 注册"));
    await settle();
    expect(auth.signIn).toHaveBeenLastCalledWith("13800138000", "secret1");
    expect(onAuthenticated).toHaveBeenCalledWith(undefined, "u1");
    expect((screen.getByPlaceholderText("密码（至少 6 位）") as HTMLInputElement).value).toBe("");
  });

  it("counts down 60 s after a sent code, and Return still submits meanwhile", async () => {
    render(<PhoneAuthForm />);
    fireEvent.click(screen.getByText("验证码登录"));
    type(phoneField(), "13800138000");
    fireEvent.click(screen.getByText("获取验证码"));
    await settle();
    expect(auth.sendSmsCode).toHaveBeenCalledWith("13800138000", "login");
    const button = screen.getByText("60s");
    expect(button).toHaveProperty("disabled", true);
    expect(message()).toBe("验证码已发送，5 分钟内有效");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(screen.getByText("59s")).toBeTruthy();

    type(codeField(), "12a3456");
    fireEvent.submit(codeField().closest("form")!);
    await settle();
    expect(auth.loginBySms).toHaveBeenCalledWith("13800138000", "123456");
    expect(auth.signIn).not.toHaveBeenCalled();

    for (let i = 0; i < 59; i++) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1000);
      });
    }
    expect(screen.getByText("获取验证码")).toHaveProperty("disabled", false);
  });

  it("lets a failed send be retried at once, with the error mapped", async () => {
    auth.sendSmsCode.mockResolvedValueOnce({ error: new Error("rate limit exceeded") });
    render(<PhoneAuthForm />);
    fireEvent.click(screen.getByText("验证码登录"));
    type(phoneField(), "13800138000");
    fireEvent.click(screen.getByText("获取验证码"));
    await settle();
    expect(message()).toBe("请求过于频繁，请稍后再试");
    expect(screen.getByText("获取验证码")).toHaveProperty("disabled", false);
  });

  it("clears an error after 5 s, and on typing", async () => {
    render(<PhoneAuthForm />);
    fireEvent.submit(phoneField().closest("form")!);
    await settle();
    expect(message()).toBe("请输入正确的 11 位手机号");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(message()).toBeNull();
    fireEvent.submit(phoneField().closest("form")!);
    await settle();
    type(phoneField(), "1");
    expect(message()).toBeNull();
  });

  it("registers with code and password, keeping the phone when switching back", async () => {
    const onAuthenticated = vi.fn();
    render(<PhoneAuthForm onAuthenticated={onAuthenticated} />);
    type(phoneField(), "13900000000");
    fireEvent.click(screen.getByText("没有账号？短信注册"));
    expect(screen.getByText("短信验证注册")).toBeTruthy();
    type(codeField(), "123456");
    type(screen.getByPlaceholderText("密码（至少 6 位）"), "abc");
    fireEvent.click(screen.getByText("验证并注册"));
    await settle();
    expect(message()).toBe("密码至少 6 位");
    expect(auth.signUp).not.toHaveBeenCalled();

    fireEvent.click(screen.getByText("返回登录"));
    expect((phoneField() as HTMLInputElement).value).toBe("13900000000");
    fireEvent.click(screen.getByText("没有账号？短信注册"));
    expect((codeField() as HTMLInputElement).value).toBe("");
    type(codeField(), "123456");
    type(screen.getByPlaceholderText("密码（至少 6 位）"), "abcdef");
    fireEvent.click(screen.getByText("验证并注册"));
    await settle();
    expect(auth.signUp).toHaveBeenCalledWith("13900000000", "123456", "abcdef");
    expect(onAuthenticated).toHaveBeenCalledWith("register", "u-new");
  });

  it("checks a reset's password first, then lands on the password tab with the info", async () => {
    render(<PhoneAuthForm />);
    fireEvent.click(screen.getByText("忘记密码"));
    type(phoneField(), "13800138000");
    type(codeField(), "123456");
    type(screen.getByPlaceholderText("新密码（至少 6 位）"), "12345");
    fireEvent.click(screen.getByText("设置新密码"));
    await settle();
    expect(message()).toBe("密码至少 6 位");
    expect(auth.resetPassword).not.toHaveBeenCalled();

    type(screen.getByPlaceholderText("新密码（至少 6 位）"), "123456");
    fireEvent.click(screen.getByText("设置新密码"));
    await settle();
    expect(auth.resetPassword).toHaveBeenCalledWith("13800138000", "123456", "123456");
    expect(message()).toBe("密码已重置，请使用新密码登录");
    expect(screen.getByText("密码登录").className).toBe("active");
    expect(screen.queryByPlaceholderText("6 位验证码")).toBeNull();
  });

  it("shows the initial message on the next tick and leaves no timer after unmount", async () => {
    const { unmount } = render(<PhoneAuthForm initialMessage="请先登录" />);
    await settle();
    expect(document.querySelector(".auth-msg-info")?.textContent).toBe("请先登录");
    fireEvent.click(screen.getByText("验证码登录"));
    type(phoneField(), "13800138000");
    fireEvent.click(screen.getByText("获取验证码"));
    await settle();
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("PhoneBindingForm", () => {
  it("keeps errors until a field gets focus, shows service text unchanged, and binds", async () => {
    render(<PhoneBindingForm email="a@b.c" />);
    expect(screen.getByText(/a@b\.c/)).toBeTruthy();
    fireEvent.click(screen.getByText("绑定并继续"));
    await settle();
    expect(message()).toBe("请输入正确的 11 位手机号");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    type(phoneField(), "13800138000");
    expect(message()).toBe("请输入正确的 11 位手机号");
    fireEvent.focus(codeField());
    expect(message()).toBe("绑定只会更新当前账号的手机号。");

    auth.sendSmsCode.mockResolvedValueOnce({ error: new Error("rate limit exceeded") });
    fireEvent.click(screen.getByText("获取验证码"));
    await settle();
    expect(auth.sendSmsCode).toHaveBeenCalledWith("13800138000", "bind");
    expect(message()).toBe("rate limit exceeded");

    type(codeField(), "123456");
    fireEvent.click(screen.getByText("绑定并继续"));
    await settle();
    expect(auth.bindPhone).toHaveBeenCalledWith("13800138000", "123456");
    fireEvent.click(screen.getByText("退出当前账号"));
    expect(auth.signOut).toHaveBeenCalled();
  });
});

describe("code sending in both forms", () => {
  it.each([
    ["PhoneAuthForm", () => render(<PhoneAuthForm />), () => fireEvent.click(screen.getByText("验证码登录"))],
    ["PhoneBindingForm", () => render(<PhoneBindingForm />), () => undefined],
  ])("%s refuses a short number before any request", async (_name, draw, showCodeRow) => {
    draw();
    showCodeRow();
    type(phoneField(), "1380013");
    fireEvent.click(screen.getByText("获取验证码"));
    await settle();
    expect(message()).toBe("请输入正确的 11 位手机号");
    expect(auth.sendSmsCode).not.toHaveBeenCalled();
    expect(screen.getByText("获取验证码")).toHaveProperty("disabled", false);
  });
});
